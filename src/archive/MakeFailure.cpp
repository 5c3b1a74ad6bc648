#include "archive/MakeFailure.h"

#include <QFile>

namespace {

// The longest file name of the common file systems (ext4, APFS, NTFS). Only
// used to say which limit a name-too-long failure met: the failure itself is
// the system's.
constexpr qsizetype longestNameBytes = 255;

} // namespace

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

std::error_code lookUpError(const QString &path)
{
    std::error_code code;
    (void)std::filesystem::symlink_status(nativePath(path), code);
    // A missing file or folder is an answer, not a failure of the lookup.
    if (code == std::errc::no_such_file_or_directory)
        code.clear();
    return code;
}

bool makeFolderReportingWhy(const QString &path, std::error_code *code)
{
    const std::filesystem::path native = nativePath(path);
    std::filesystem::create_directory(native, *code);
    return !*code && std::filesystem::is_directory(native, *code);
}

QString makeFailureReason(const QString &path, const std::error_code &code)
{
    if (code == std::errc::filename_too_long) {
        qsizetype longest = 0;
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            longest = qMax(longest, QFile::encodeName(part).size());
        if (longest > longestNameBytes)
            return QStringLiteral("a name part of %1 bytes is longer than the file system allows")
                .arg(longest);
        return QStringLiteral("its path of %1 bytes is longer than the system allows")
            .arg(QFile::encodeName(path).size());
    }
    return QString::fromLocal8Bit(code.message().c_str());
}
