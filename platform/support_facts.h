// What a support report says of the machine: the system, the user's locale and display scale,
// the names the user goes by, and the temporary folder. Read only; nothing is changed.
#pragma once

#include <string>
#include <vector>

// The system's name, version and processor, e.g. "Linux 6.1.0 x86_64" or "Windows 10.0.19045".
std::string DescribeSystemVersion();
// The user's locale, e.g. "en_US.UTF-8" or "de-DE".
std::string DescribeUserLocale();
// The display's scale, e.g. "96 dpi (100%)"; what the system tells, or why it cannot be told.
std::string DescribeDisplayScale();
// The names the user goes by (the account, and the last part of the home folder): each must be
// hidden in a report that leaves the machine. Only names of two characters or more.
std::vector<std::string> UserNames();
// The folder for temporary files of this user.
std::string TemporaryFolderPath();
