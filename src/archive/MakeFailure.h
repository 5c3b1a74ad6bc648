#pragma once

#include <QString>

#include <filesystem>
#include <system_error>

// Why the file system would not make a file or folder, in words for a log
// line. Qt's calls say only that they failed; the standard library's report
// what the system said.

std::filesystem::path nativePath(const QString &path);

// What the system reports when `path` is looked up; no error when the lookup
// itself works (whether or not something is there).
std::error_code lookUpError(const QString &path);

// Makes the folder `path` through the standard library (after Qt's attempt
// failed), so that a failure comes with the system's reason in `code`. True
// when a folder is there now.
bool makeFolderReportingWhy(const QString &path, std::error_code *code);

// The reason for `code` met while making `path`: a name part, or the whole
// path, longer than the system allows (with its length in bytes), or the
// system's own text.
QString makeFailureReason(const QString &path, const std::error_code &code);
