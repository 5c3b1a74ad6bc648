#pragma once

#include "dmx/DmxAnswer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

QString dmxScenesPath();
QString dmxMovementPatternsPath();
QString dmxLaserPatternsPath();

// Scenes, fixture movement patterns and laser movement patterns are stored
// whole and uninterpreted; the three differ only in what this table holds.
struct DmxDataFileKind
{
    QString (*path)();
    const char *member;       // member of the result object
    const char *subject;      // what the bound texts call the file
    bool wrapInScenesObject;  // file is {"scenes": [...]} rather than the bare array
    bool objectMayHoldScenes; // an object argument whose "scenes" is an array stores that array

    const char *emptyPath;
    const char *notFound;
    const char *cannotRead;
    const char *parseError;
    const char *wrongTopLevel;
    const char *cannotCreateDirectory;
    const char *cannotWrite;
};

extern const DmxDataFileKind dmxScenesFile;
extern const DmxDataFileKind dmxMovementPatternsFile;
extern const DmxDataFileKind dmxLaserPatternsFile;

// Tool results: success with the kind's member, or success false with error.
// The answers are charged to the memory budget as they are read and written.
DmxAnswer readDmxDataFile(const DmxDataFileKind &kind);
DmxAnswer writeDmxDataFile(const DmxDataFileKind &kind, const QJsonArray &content);
DmxAnswer writeDmxDataFile(const DmxDataFileKind &kind, const QJsonObject &content);
