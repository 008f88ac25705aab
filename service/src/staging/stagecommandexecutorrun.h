// CStageCommandExecutor::Run: what the phases of one stage hand on to the
// phases after them, from the image to the closing steps.
#pragma once

#include "engine/zqdqmadapter.h"
#include "media/isomounter.h"
#include "staging/stagecommandexecutor.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

struct CStageCommandExecutor::Run {
    QDateTime startTime;
    // "UriBaseline" as read, for the mount; masked, for every text.
    QString uri;
    QString maskedUri;
    QString stagingDirectory;
    QStringList mountPoints;
    // The image's package folder ("packages" or "zq/swpackages"); empty
    // when it has none.
    QString packageFolder;
    QString x64Folder;
    bool debranded = false;
    // The package database was copied and read: applicable holds its answer.
    bool databaseUsable = false;
    QStringList applicable;
    // Where the dry run finds the packages: the staging directory when every
    // package was copied there first, else the image's package folder.
    QString engineSource;
    std::unique_ptr<CZQDQMAdapter> dqm;
    std::unique_ptr<CIsoMounter> mounter;
    // "Staging" was published: no way out may leave it so.
    bool stagingPublished = false;
    // The closing steps of the image run once it was mounted.
    bool imageMounted = false;
    // The log collection prefers the staged engine's script.
    bool stagedScript = false;
    // Something may have been put into the staging directory.
    bool stagingUsed = false;
};
