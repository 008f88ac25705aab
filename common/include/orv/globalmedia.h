// CGlobal: Virtual media and ISO image mounting.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

void findCdromDevices(QStringList& drives);
int findVirtualMediaDevice(QString& device);
int mountVirtualMedia(const QString& devicePath);
bool unmountVirtualMedia(const QString& mountedPath);
int mountIsoImage(const QString& isoPath, const QString& mountPoint);

}  // namespace CGlobal
