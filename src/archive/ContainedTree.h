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
    struct Node
    {
        QString real;
        State state = State::Missing;
        quint64 seenAt = 0; // Dangling: the generation it was looked at in
    };

    int insert(int parent, const QString &name);
    int child(int parent, const QString &name);
    void make(Node &node, QString *why);
    void look(Node &node, const QString &path) const;
    bool isInside(const QString &path) const;
    int find(const QString &relative) const;

    QString root;
    QString realRoot;
    std::vector<Node> nodes;
    QHash<std::pair<int, QString>, int> children;
    // Counts what was made; a dangling link is resolved again once it changed.
    quint64 generation = 0;
};
