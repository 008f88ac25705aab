// CAddCertificateCommandExecutor: ADDCERTIFICATE, a client certificate for
// the controller's certificate login. It asks on the console for the private
// key's path and pass phrase, proves the three with a login of their own
// and stores them (the pass phrase encrypted, both paths canonical and
// absolute) only then. The pass phrase is never printed or logged.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    // Larger than any certificate or key file: a bigger file is none.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    CAddCertificateCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                   const HIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    // A controller of generation 5 or later with firmware 2.10 or later.
    bool isCommandAllowed() override;

    // A regular file (after links) that can be read and is no larger than
    // kMaxFileSize.
    static bool isCredentialFile(const QString& path);

protected:
    // kNotAllowed when the controller is too old or its version unreadable;
    // 0 stored; 1 a file that is missing or no plain readable file, a
    // certificate the controller refuses, or a store that failed.
    int execute() override;
    int onRefused() override;

private:
    // The file check with its message; false when the command ends.
    bool checkFile(const QString& path);
    // The prompts for the key's path and pass phrase.
    bool askForKey();
    // The proof and the store; the outcome line and the result.
    int addCertificate();

    CKOXAdapter* m_adapter;
    HIntentList m_parameters;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
