#include "log/journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace brisal {

std::unique_ptr<LogObserver> SystemJournal() {
    return std::make_unique<JournalObserver>([](const std::vector<std::string>& fields) {
        std::vector<iovec> parts;
        parts.reserve(fields.size());
        for (const std::string& field : fields) {
            parts.push_back({const_cast<char*>(field.data()), field.size()});
        }
        // Without a journal the call fails at once; the entry is in the view and the file anyway.
        sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    });
}

}  // namespace brisal
