// ComponentArchive: zip archives of components as the controller's
// repository delivers them, built entry by entry: plain files, nested
// archives, firmware components and .vmexe packages whose installers are
// stand-in scripts. Each stand-in journals one call (its name, its working
// directory, then its arguments) and answers as setPackageAnswers told it;
// without an answer it appends a line to the shared component log and
// exits 0.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvtest {

class ComponentArchive
{
public:
    ComponentArchive& add(const QString& name, const QByteArray& content);
    ComponentArchive& add(const QString& name, const ComponentArchive& nested);
    // A firmware component "<stem>_VMw.zip": a depot (index.xml) holding the
    // script "Execute_Component" and a payload (with a hidden file); its runs
    // answer under the bundle's name.
    ComponentArchive& addFirmware(const QString& bundleName);
    // A .vmexe or .vmexe64 package, a script answering under its name.
    ComponentArchive& addVmexe(const QString& fileName);
    // A software depot: index.xml and one package file.
    ComponentArchive& addDepot(const QString& name);

    QByteArray bytes() const;
    // The archive at path, its folder made when missing.
    bool write(const QString& path) const;

    static ComponentArchive firmware(const QString& bundleName);
    static ComponentArchive depot();
    // The stand-in's script: journalled as `journalName`, answering as the
    // package `answerName`.
    static QByteArray packageScript(const QString& journalName, const QString& answerName);

private:
    struct Entry {
        QString name;
        QByteArray content;
    };
    QList<Entry> m_entries;
};

}  // namespace orvtest
