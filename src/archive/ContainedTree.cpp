/*
 * Keeps a tree of the folders met below one base folder, so that making many paths does not
 * examine the same folders again and again. Node 0 is the base, and children are found by parent
 * index and name. relativePath() turns a stored name into the form the other methods take, and
 * makeFolder() walks it part by part, making what is missing and stopping at links that lead out.
 * A generation counter rises with each folder or link made, and tells when a dangling link
 * deserves another look. New links have to be reported through linkMade(), or the tree goes on
 * without them.
 */
#include "archive/ContainedTree.h"

#include "archive/MakeFailure.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isAbsoluteName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    return name.size() >= 2 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':');
}

bool isInsideFolder(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

ContainedTree::ContainedTree(const QString &baseDir) : root(QDir::cleanPath(QDir(baseDir).absolutePath()))
{
    if (!QFileInfo(root).isDir())
        QDir().mkpath(root);
    realRoot = QFileInfo(root).canonicalFilePath();
    // Without a real base folder no root node is added, and there is nothing for a walk to start
    // from.
    if (realRoot.isEmpty() || !QFileInfo(realRoot).isDir())
        return;
    nodes.push_back({QString(), State::Found, 0});
}

bool ContainedTree::isInside(const QString &path) const
{
    return isInsideFolder(realRoot, path);
}

bool ContainedTree::relativePath(const QString &storedName, QString *relative) const
{
    if (isAbsoluteName(storedName) ||
        !isInsideFolder(root, QDir::cleanPath(root + QLatin1Char('/') + storedName)))
        return false;
    // As stored: Qt's reader also strips leading dots, which turns a hidden
    // ".name" into "name".
    *relative = QDir::cleanPath(QDir::fromNativeSeparators(storedName));
    // The first test looks at the joined path and misses a name that leaves the base and comes
    // back. With the base "/home/docs", "../docs/a" joins to "/home/docs/a", yet its relative form
    // still starts with "../" and is refused here.
    if (*relative == QLatin1String("..") || relative->startsWith(QLatin1String("../")) ||
        isAbsoluteName(*relative))
        return false;
    // Names such as "." or "a/.." mean the base itself, which the other methods expect as an empty
    // path.
    if (*relative == QLatin1String("."))
        relative->clear();
    return true;
}

void ContainedTree::look(Node &node, const QString &path) const
{
    const QFileInfo info(path);
    node.linkedTo.clear();
    // Links are tested before existence, because exists() follows them and would report a dangling
    // link as merely missing.
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (target.isEmpty()) {
            node.state = State::Dangling;
            // The target may be made later, so the generation is noted for child() to compare.
            node.seenAt = generation;
        } else if (!isInside(target)) {
            node.state = State::Outside;
        } else {
            node.linkedTo = target;
            node.state = QFileInfo(target).isDir() ? State::Found : State::NotAFolder;
        }
        return;
    }
    if (!info.exists())
        node.state = State::Missing;
    else
        node.state = info.isDir() ? State::Found : State::NotAFolder;
}

// Returns an index, which stays valid as `nodes` grows; a reference taken before the call may not.
int ContainedTree::insert(int parent, const QString &name)
{
    nodes.emplace_back();
    const int index = int(nodes.size() - 1);
    children.insert(std::pair<int, QString>(parent, name), index);
    return index;
}

int ContainedTree::child(int parent, const QString &name, const QString &path)
{
    const auto known = children.constFind(std::pair<int, QString>(parent, name));
    if (known != children.constEnd()) {
        Node &node = nodes[size_t(known.value())];
        // A known node is otherwise taken as it stands. A dangling link is looked at again only if
        // something was made since the last look, since that may have been its target.
        if (node.state == State::Dangling && node.seenAt != generation)
            look(node, path);
        return known.value();
    }
    const int index = insert(parent, name);
    // A folder this extraction made holds only what it made since, and the
    // tree hears of every link among that; so nothing there needs a look.
    if (nodes[size_t(parent)].state != State::Made)
        look(nodes[size_t(index)], path);
    return index;
}

// Makes the missing folder `node` at `path`. Its state is Made, or what
// stands there when that is not a folder of our own, or Missing with `why` set.
void ContainedTree::make(Node &node, const QString &path, QString *why)
{
    if (QDir().mkdir(path)) {
        node.state = State::Made;
        // The new folder may be what a dangling link points to, so such nodes become due for
        // another look.
        ++generation;
        return;
    }
    std::error_code code;
    if (makeFolderReportingWhy(path, &code)) {
        // Made after all, or by someone else meanwhile: whatever it is now.
        ++generation;
        look(node, path);
    } else if (code == std::errc::file_exists || code == std::errc::not_a_directory) {
        node.state = State::NotAFolder;
    } else {
        *why = makeFailureReason(path, code);
    }
}

ContainedTree::Folder ContainedTree::makeFolder(const QString &relative)
{
    Folder result;
    if (!isValid()) {
        result.why = QStringLiteral("the documents folder %1 does not exist and could not be made").arg(root);
        return result;
    }
    // Grown part by part, so that a path costs its length, not its length
    // times its depth.
    QString real = realRoot;
    real.reserve(realRoot.size() + 1 + relative.size());
    int index = 0;
    qsizetype start = 0;
    // For "a/b" the first round takes "a" and sets `start` to 2; the second finds no further
    // slash, takes "b" and leaves the loop. An empty path skips the loop and gives the base
    // itself.
    while (!relative.isEmpty()) {
        const qsizetype slash = relative.indexOf(QLatin1Char('/'), start);
        const qsizetype end = slash < 0 ? relative.size() : slash;
        const QString name = relative.mid(start, end - start);
        real += QLatin1Char('/');
        real += name;
        index = child(index, name, real);
        Node &node = nodes[size_t(index)];
        if (node.state == State::Missing) {
            make(node, real, &result.why);
            if (node.state == State::Missing)
                return result;
        }
        if (node.state == State::Outside || node.state == State::Dangling) {
            result.outcome = Folder::Outside;
            return result;
        }
        if (node.state == State::NotAFolder) {
            result.outcome = Folder::BlockedByFile;
            // The path up to and including the part in the way: for "a/b/c" with a file at "b",
            // `end` is 3 and the blocker is "a/b".
            result.blocker = relative.left(end);
            return result;
        }
        // Later parts are appended to the link's target, so `real` stays free of links and can be
        // used for writing.
        if (!node.linkedTo.isEmpty())
            real = node.linkedTo;
        if (slash < 0)
            break;
        start = slash + 1;
    }
    result.outcome = Folder::Ready;
    result.real = real;
    return result;
}

// Consults the known nodes without touching the disk or adding any; -1 means that some part has
// not been met. An index says nothing about the node's state, which the caller must check.
int ContainedTree::find(const QString &relative, QString *real) const
{
    if (!isValid())
        return -1;
    if (real)
        *real = realRoot;
    int index = 0;
    for (const QString &name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const auto known = children.constFind(std::pair<int, QString>(index, name));
        if (known == children.constEnd())
            return -1;
        index = known.value();
        if (!real)
            continue;
        const Node &node = nodes[size_t(index)];
        if (node.linkedTo.isEmpty())
            *real += QLatin1Char('/') + name;
        else
            *real = node.linkedTo;
    }
    return index;
}

// True for folders made here, not for those that were already there.
bool ContainedTree::madeFolder(const QString &relative) const
{
    const int index = find(relative);
    return index >= 0 && nodes[size_t(index)].state == State::Made;
}

void ContainedTree::linkMade(const QString &relative)
{
    // The new link may complete the way to the target of a link that was dangling until now.
    ++generation;
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    QString realParent = realRoot;
    const int parent = slash < 0 ? 0 : find(relative.left(slash), &realParent);
    if (parent < 0)
        return;
    const QString name = relative.mid(slash + 1);
    const auto known = children.constFind(std::pair<int, QString>(parent, name));
    const int index = known != children.constEnd() ? known.value() : insert(parent, name);
    // Looked at even if the name is already known, since the old state predates the link. Below a
    // folder in state Made, child() would not look by itself.
    look(nodes[size_t(index)], realParent + QLatin1Char('/') + name);
}

bool ContainedTree::linkStaysInside(const QString &realParent, const QString &destination) const
{
    // Not cleaned as text: in "d/.." with "d" a link, the parent is that of the link's target,
    // which only the file system can tell.
    QString existing =
        QDir::isAbsolutePath(destination) ? destination : realParent + QLatin1Char('/') + destination;
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        if (QFileInfo(existing).isSymLink())
            return false;
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return false;
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    // A ".." behind a part that does not exist yet cannot be resolved. "new/../../x" with "new"
    // missing leaves "new", "..", ".." and "x" in the list and is refused.
    if (missing.contains(QLatin1String("..")))
        return false;
    const QString real = QFileInfo(existing).canonicalFilePath();
    return !real.isEmpty() && isInside(real);
}

// Checks the last part alone, so `realParent` must already be a resolved folder inside the base,
// as makeFolder() returns it. A link to a place inside gives that place, so the write goes to the
// checked target; an empty result means the link leads outside or nowhere.
QString ContainedTree::realFile(const QString &realParent, const QString &leaf) const
{
    const QString path = realParent + QLatin1Char('/') + leaf;
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString real = info.canonicalFilePath();
    return !real.isEmpty() && isInside(real) ? real : QString();
}
