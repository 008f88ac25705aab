// CRedfishLib: the one gateway from the agent to the controller's REST
// service. It owns a Redfish client on the local host channel, logs in with
// whatever credentials it was given, runs one operation per call and turns
// every answer into the agent's result codes. No locking inside: the
// adapter calls it under its REST lock.
#pragma once

#include "orv/restoperationconstants.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/kvat.h"
#include "orvctl/redfishclient.h"
#include "rest/restresult.h"

#include <QByteArray>
#include <QString>

class CRedfishLib
{
public:
    // The seven operation names of executeRedfishCall (compared ignoring
    // case) are kRedfishOpRawGet, kRedfishOpRawPost, kRedfishOpRawPatch,
    // kRedfishOpRawPut, kRedfishOpRawDelete, kRedfishOpDownloadComp and
    // kRedfishOpZqGooey of orv/restoperationconstants.h.

    // redfishlib.cpp: construction, login, credentials
    CRedfishLib(const QString& user, const QString& password, bool isRedfish, const QString& certificatePath,
                const QString& privateKeyPath, const QString& privateKeyPassword);
    ~CRedfishLib();
    CRedfishLib(const CRedfishLib&) = delete;
    CRedfishLib& operator=(const CRedfishLib&) = delete;

    int login();
    // The result of the last login: 0 also when there was nothing to log
    // in with. A controller may answer requests without a session, so only
    // this tells whether it took the credentials.
    int loginResult() const;
    // The host channel of the session while it is open and working: the
    // facts of redfishlibfacts.cpp share it rather than open their own.
    TREL::Channel* heldChannel() const;
    void setVmoCredentials(const QString& user, const QString& password);
    void setVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& privateKeyPassword);

    // redfishlib.cpp: the dispatcher, raw requests and result tables
    int executeRedfishCall(const QString& operation, const QString& link, const QString& content, QByteArray& output,
                           int depth, NotFoundMeans notFound = NotFoundMeans::Fault);
    // The same with the content as UTF-8 bytes: a body goes out as it
    // stands, with no text copy of a large page on the way.
    int executeRedfishCall(const QString& operation, const QString& link, const QByteArray& content, QByteArray& output,
                           int depth, NotFoundMeans notFound = NotFoundMeans::Fault);
    int executeGet(const QString& link, NotFoundMeans notFound = NotFoundMeans::Fault);
    int executeWithBody(const QString& method, const QString& link, const QString& content);
    int executeWithBody(const QString& method, const QString& link, const QByteArray& body);
    int executeDelete(const QString& link);
    int putCompressedContent(const QString& link, const char* data, int length, bool isRedfish);
    static int validateOutput(const QString& operation, int httpStatus, const QByteArray& body);
    static int mapClientError(int libraryCode);
    // Why the controller's certificate was refused, as the operator reads
    // it, for the library's certificate results; empty for any other.
    static QString certificateProblem(int libraryCode);

    // redfishlibfacts.cpp: controller facts that need no session, asked on
    // channel, or on a channel of their own when it is null
    static int getVmoSecurityState(QString& state, TREL::Channel* channel = nullptr);
    static int getVmoFirmwareVersion(uint& generation, float& version, TREL::Channel* channel = nullptr);
    static int getTpmState();

    // redfishlibblob.cpp: component download and blob-store commands, the
    // latter on the session's channel while it holds one
    int downloadComponent(const QString& component, const QString& destination);
    int executeBlobOperation(const QString& command, QByteArray& output);
    static bool parseBlobArguments(const QString& command, QString& nameSpace, QString& key, QString& file);
    int blobList(HCHANNEL channel, const QString& command, QByteArray& output);
    int blobRead(HCHANNEL channel, const QString& command);
    int blobWrite(HCHANNEL channel, const QString& command);
    int blobDelete(HCHANNEL channel, const QString& command);

private:
    // redfishlib.cpp
    template <class Content>
    int dispatch(const QString& operation, const QString& link, const Content& content, QByteArray& output, int depth,
                 NotFoundMeans notFound);
    int finishLogin(int result);
    int sendRequest(const char* method, const QString& link, const zqsrv::HttpHeaders* headers, const QByteArray& body,
                    bool withContent, NotFoundMeans notFound = NotFoundMeans::Fault);
    void logTransactionFailure(int code, bool isGet) const;
    void logHttpStatus() const;
    // redfishlibblob.cpp: one blob command on a prepared channel
    int dispatchBlobCommand(HCHANNEL channel, const QString& command, QByteArray& output);

    redfish::Client m_client;
    zqsrv::HttpResponse m_response;
    zqsrv::HttpHeaders m_defaultheaders;
    // User name, password and key pass phrase are kept masked
    // (CGlobal::maskString); the plain text exists only during a login.
    QString m_username;
    QString m_password;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    int m_loginresult;
    bool m_isredfish;
};
