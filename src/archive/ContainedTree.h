#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Where the paths of an archive really land inside the documents folder, with
// the folders made on the way. Each folder is looked at on disk once, when a
// path first passes through it, and remembered by its parent and name; so an
// entry costs a look-up per name part, not a walk of the disk per part.
//
// Only a link can move what a path names. One already on disk is resolved
// when a path first meets it, one made by the extraction is resolved again
// through linkMade(), and a link whose target is missing is looked at again
// whenever something has been made since.
class ContainedTree
{
public:
    explicit ContainedTree(const QString &baseDir);

    // False when the documents folder cannot be found or made.
    bool isValid() const { return !nodes.empty(); }
    QString rootPath() const { return root; }

    // The entry's path relative to the documents folder, cleaned, and empty
    // for the folder itself; false when its name alone shows that it is
    // absolute or climbs out.
    bool relativePath(const QString &storedName, QString *relative) const;

    struct Folder
    {
        enum Outcome { Ready, Outside, BlockedByFile, Failed };
        Outcome outcome = Failed;
        QString real;    // Ready: the folder's real path
        QString blocker; // BlockedByFile: the relative path where a file stands
        QString why;     // Failed: why a folder could not be made
    };

    // Resolves the folder `relative` (cleaned, "" for the documents folder)
    // and makes what is missing of it. Outside when a link on the way leads
    // out or dangles (a write would follow it unchecked).
    Folder makeFolder(const QString &relative);

    // Whether this extraction made the folder `relative`.
    bool madeFolder(const QString &relative) const;

    // A link was made at `relative`: what the tree knew of that path is
    // forgotten, and what a path through it names is resolved on disk again.
    void linkMade(const QString &relative);
    // A file was made: a dangling link may lead to it now.
    void fileMade() { ++generation; }

    // Whether a link in `realParent` pointing to `destination` leads inside,
    // as the file system will follow it: the existing part of the target is
    // resolved on disk, and a ".." in the part not made yet is refused,
    // because a later entry could make the folder before it a link.
    bool linkStaysInside(const QString &realParent, const QString &destination) const;

    // Where a file entry really lands: a link already in its place is
    // followed, so its target must lie inside. Empty when it does not.
    QString realFile(const QString &realParent, const QString &leaf) const;

private:
    enum class State { Found, Made, Missing, Outside, Dangling, NotAFolder };
    // A node keeps no path of its own (65,535 paths of 4 KiB would be half a
    // gigabyte): a path is built while walking down to it, and a link found
    // on the way puts its real target in place of what came before.
    struct Node
    {
        QString linkedTo; // Found through a link: the real path it leads to
        State state = State::Missing;
        quint64 seenAt = 0; // Dangling: the generation it was looked at in
    };

    int insert(int parent, const QString &name);
    // The node for `name` under `parent`, whose path on disk is `path`.
    int child(int parent, const QString &name, const QString &path);
    void make(Node &node, const QString &path, QString *why);
    void look(Node &node, const QString &path) const;
    bool isInside(const QString &path) const;
    // The node of `relative`, and its real path in `real`; -1 when the tree
    // has not met it.
    int find(const QString &relative, QString *real = nullptr) const;

    QString root;
    QString realRoot;
    std::vector<Node> nodes;
    QHash<std::pair<int, QString>, int> children;
    // Counts what was made; a dangling link is resolved again once it changed.
    quint64 generation = 0;
};
