// CImportConfigFromKPFCommandExecutor: IMPORTCONFIGFROMKPF, during a
// self-update of the agent: the baseline image is attached as the virtual
// DVD and mounted, the agent's configuration file on it is read with the
// settings file reader and applied through the inner set executor, and the
// image is dismounted and ejected again on every path after the mount.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CImportConfigFromKPFCommandExecutor : public CCommandExecutor
{
public:
    // The adapter attaches and ejects the image; it is not owned.
    CImportConfigFromKPFCommandExecutor(bool serviceMode, bool silent, CKOXAdapter* adapter,
                                        CKOXInterface* koxInterface, const HIntentList& parameters,
                                        CCommandExecutorSharedPtr setExecutor);
    ~CImportConfigFromKPFCommandExecutor() override;

    bool isCommandAllowed() override;

    // The reader of the import; a refused value's message is printed even
    // though this executor is silent.
    bool readConfigFile(const QString& fileName, HIntentList& parameters);
    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }

    // The configuration file below these mount points: the first of
    // "packages" and "zq/swpackages" that exists on the first mount point
    // that has one, there the first configuration folder by name; empty
    // when there is none.
    static QString configurationFile(const QStringList& mountPoints);

protected:
    // 1 when refused; the mount's result when the image cannot be mounted;
    // 0 when it holds no readable configuration file; otherwise the set
    // executor's result.
    int execute() override;

private:
    // Steps after the mount: find, read and apply the file.
    int importFromImage(const QStringList& mountPoints);

    CKOXAdapter* m_adapter;
    HIntentList m_parameters;
    CCommandExecutorSharedPtr m_setExecutor;
};
