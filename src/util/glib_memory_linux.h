#pragma once

#include <glib-object.h>
#include <glib.h>

namespace brisal {

// What GLib hands over, freed as GLib frees it, for std::unique_ptr.
template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};

struct GStrvDeleter {
    void operator()(char** strings) const { g_strfreev(strings); }
};

}  // namespace brisal
