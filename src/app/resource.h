#pragma once

// Resource identifiers shared by Brisal.rc and the code.
#define IDI_BRISAL 1
