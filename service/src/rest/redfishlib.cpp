/*
 * Logs in to the controller, sends requests through one client and reduces library codes and HTTP
 * statuses to RestResult values. Both executeRedfishCall overloads enter dispatch(), which picks
 * the operation, reads the answer and, where a fresh login may help, logs in and repeats the call
 * once. Raw requests go through sendRequest(), which has the client fill the shared m_response, so
 * that record must be read before the next request. The client's LastError tells whether the
 * record belongs to the current exchange. New credentials or certificate settings are merely
 * stored and count from the next login().
 */
#include "rest/redfishlib.h"

#include "orv/log.h"
#include "orv/sametext.h"
#include "orvctl/credentials.h"
#include "orvctl/errors.h"
#include "rest/maskedcredential.h"
#include "rest/restcontentmask.h"
#include "rest/restresult.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringBuilder>

#include <cstring>

namespace {

constexpr const char* kServerName = "local:";
constexpr const char* kProviderHeader = "X-MXLD-KOX-PROVIDER-ID";

const char* providerId(bool isRedfish)
{
    return isRedfish ? "ORV-PROVIDER" : "ZQORV-PROVIDER";
}

// A link as it may be logged: no URL credentials.
QString linkForLog(const QString& link)
{
    if (!link.contains(QLatin1String("://")))
        return link;
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#\\s\"]*@"));
    QString masked = link;
    return masked.replace(userInfo, QStringLiteral("\\1<********>@"));
}

// A download's destination, given as text or as its UTF-8 bytes.
const QString& asText(const QString& content)
{
    return content;
}
QString asText(const QByteArray& content)
{
    return QString::fromUtf8(content);
}

}  // namespace

// A failed login is logged and does not stop construction, so the caller has to ask loginResult().
// The general failure set first stands until finishLogin() records a real result.
CRedfishLib::CRedfishLib(const QString& user, const QString& password, bool isRedfish, const QString& certificatePath,
                         const QString& privateKeyPath, const QString& privateKeyPassword)
    : m_client(nullptr), m_username(RestCredentials::mask(user)), m_password(RestCredentials::mask(password)),
      m_certificatepath(certificatePath), m_privatekeypath(privateKeyPath),
      m_privatekeypassword(RestCredentials::mask(privateKeyPassword)), m_loginresult(zqsrv::kGeneralFailure),
      m_isredfish(isRedfish)
{
    m_response.Clear();
    m_defaultheaders.Add(kProviderHeader, providerId(isRedfish));
    const int result = login();
    if (result != 0)
        ORV_LOG_ERROR(QStringLiteral("Unable to login to Vmo %1").arg(result));
}

CRedfishLib::~CRedfishLib()
{
    m_client.Logout();
}

// Tries the certificate first, then user name and password. With neither a certificate path nor a
// user name it just names the server and counts that call's result as the login result.
int CRedfishLib::login()
{
    zqsrv::Credentials record;
    zqsrv::InitCredentials(record);
    int result = 0;
    if (!m_certificatepath.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Passing available Vmo certificate to login"));
        // The record takes raw pointers into these two arrays and the unmasked pass phrase, so all
        // three must stay named locals until Login() has returned.
        const QByteArray certificate = QFile::encodeName(m_certificatepath);
        const QByteArray key = QFile::encodeName(m_privatekeypath);
        const CGlobal::SecretBlock<char> keyPassword = RestCredentials::unmask(m_privatekeypassword);
        record.CredentialType = zqsrv::kCredentialCertificateFiles;
        record.Certificate.CertificateFile = certificate.constData();
        record.Certificate.KeyFile = key.constData();
        record.Certificate.KeyPassword = keyPassword.get();
        m_client.SetServerName(kServerName);
        result = m_client.Login(&record);
        // The record outlives this block but its buffers do not, so it is initialised again while
        // they still exist.
        zqsrv::InitCredentials(record);
        // A failed certificate login goes on to the password attempt only when a user name is
        // stored.
        if (result == 0 || m_username.isEmpty())
            return finishLogin(result);
    } else if (m_username.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Performing login"));
        return finishLogin(m_client.SetServerName(kServerName));
    } else {
        // This result stands when a user name is stored without a password. After a failed
        // certificate login with no password, the certificate's result is what gets returned.
        result = zqsrv::kGeneralFailure;
    }
    if (!m_password.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Passing available Vmo credentials to login"));
        m_client.SetServerName(kServerName);
        const CGlobal::SecretBlock<char> user = RestCredentials::unmask(m_username);
        const CGlobal::SecretBlock<char> password = RestCredentials::unmask(m_password);
        // A masked value that no longer unmasks logs in with nothing.
        result = user && password ? m_client.Login(user.get(), password.get()) : zqsrv::kAccessDenied;
    }
    return finishLogin(result);
}

// The common end of the login paths: the OData setting is applied and the result stored after a
// failure too.
int CRedfishLib::finishLogin(int result)
{
    if (!m_isredfish)
        m_client.SkipODataVersion = true;
    ORV_LOG_INFO(QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
    m_loginresult = result;
    return result;
}

int CRedfishLib::loginResult() const
{
    return m_loginresult;
}

TREL::Channel* CRedfishLib::heldChannel() const
{
    return m_client.HeldChannel();
}

void CRedfishLib::setVmoCredentials(const QString& user, const QString& password)
{
    // User name and password change together or not at all: if either is empty, the stored pair
    // stays.
    if (user.isEmpty() || password.isEmpty())
        return;
    m_username = RestCredentials::mask(user);
    m_password = RestCredentials::mask(password);
}

void CRedfishLib::setVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& privateKeyPassword)
{
    ORV_LOG_INFO(QStringLiteral("In setVmoCertificate of redfishlib"));
    m_certificatepath = certificatePath;
    m_privatekeypath = privateKeyPath;
    // Unlike the two paths, which are replaced even by empty text, an empty pass phrase keeps the
    // stored one. An empty certificate path makes login() skip the certificate.
    if (!privateKeyPassword.isEmpty())
        m_privatekeypassword = RestCredentials::mask(privateKeyPassword);
}

int CRedfishLib::executeRedfishCall(const QString& operation, const QString& link, const QString& content,
                                    QByteArray& output, int depth, NotFoundMeans notFound)
{
    return dispatch(operation, link, content, output, depth, notFound);
}

int CRedfishLib::executeRedfishCall(const QString& operation, const QString& link, const QByteArray& content,
                                    QByteArray& output, int depth, NotFoundMeans notFound)
{
    return dispatch(operation, link, content, output, depth, notFound);
}

// A template, so that text and bytes share one flow and the body overload of executeWithBody() is
// chosen by type. The depth counts repeats: 0 allows one, any other value none.
template <class Content>
int CRedfishLib::dispatch(const QString& operation, const QString& link, const Content& content, QByteArray& output,
                          int depth, NotFoundMeans notFound)
{
    ORV_LOG_INFO(QLatin1String("In executeRedfishCall(), the operation is ") % operation %
                 QLatin1String(" the link is ") % linkForLog(link));
    int result = RestResult::kFailed;
    const bool isDownload = sameText(operation, kRedfishOpDownloadComp);
    const bool isBlob = sameText(operation, kRedfishOpZqGooey);
    if (sameText(operation, kRedfishOpRawGet))
        result = executeGet(link, notFound);
    else if (sameText(operation, kRedfishOpRawPost))
        result = executeWithBody(QStringLiteral("POST"), link, content);
    else if (sameText(operation, kRedfishOpRawPatch))
        result = executeWithBody(QStringLiteral("PATCH"), link, content);
    else if (sameText(operation, kRedfishOpRawPut))
        result = executeWithBody(QStringLiteral("PUT"), link, content);
    else if (isDownload)
        result = downloadComponent(link, asText(content));
    else if (sameText(operation, kRedfishOpRawDelete))
        result = executeDelete(link);
    else if (isBlob)
        result = executeBlobOperation(link, output);
    else {
        // Nothing was sent: the response record still holds an earlier
        // exchange, which says nothing about this call.
        ORV_LOG_ERROR(QStringLiteral("The provided operation does not correspond to any of the existing calls"));
        return RestResult::kFailed;
    }

    // Downloads and blob commands bring their own result and do not fill m_response, so they
    // bypass the status check.
    if (!isDownload && !isBlob) {
        // The status and body mean something only when an answer was parsed
        // in this exchange; otherwise they are the previous exchange's.
        const int32_t library = m_client.LastError;
        // An HTTP error still carries a usable answer. For a 404, sendRequest() returns kFailed,
        // LastError is kHttpErrorStatus, and validateOutput() turns the result into kNotFound with
        // the error body left in output.
        if (result != RestResult::kNoChannel && result != RestResult::kAccessDenied &&
            (library == zqsrv::kNoError || library == zqsrv::kHttpErrorStatus)) {
            const char* body = m_response.Body.Data();
            // The body is taken as a C string: it ends at the first zero byte, and a null pointer
            // gives an empty array.
            output = QByteArray(body ? body : "", int(body ? std::strlen(body) : 0));
            result = validateOutput(operation, int(m_response.StatusCode), output);
        } else {
            output.clear();
        }
    }

    // A refusal by the library is worth a new login only if there is something to log in with; an
    // HTTP 401 or a lost channel leads to one in any case.
    const bool haveLogin = (!m_username.isEmpty() && !m_password.isEmpty()) || !m_certificatepath.isEmpty();
    if (result == RestResult::kUnauthorized || result == RestResult::kNoChannel ||
        (result == RestResult::kAccessDenied && haveLogin)) {
        m_client.Close();
        if (login() != 0) {
            ORV_LOG_ERROR(QStringLiteral("Unable to login to Vmo"));
            // The caller gets the result of its own request here; that of the failed login is
            // available from loginResult().
            return result;
        }
        // Ends the recursion. A 401 at depth 0 logs in and sends again at depth 1; a second 401
        // logs in once more, for the benefit of later calls, and is returned as kUnauthorized.
        if (depth == 0) {
            output.clear();
            return dispatch(operation, link, content, output, 1, notFound);
        }
    }
    return result;
}

// Passes no headers, whereas requests with a body and DELETE pass m_defaultheaders with the
// provider id.
int CRedfishLib::executeGet(const QString& link, NotFoundMeans notFound)
{
    return sendRequest("GET", link, nullptr, QByteArray(), false, notFound);
}

int CRedfishLib::executeWithBody(const QString& method, const QString& link, const QString& content)
{
    return executeWithBody(method, link, content.toUtf8());
}

int CRedfishLib::executeWithBody(const QString& method, const QString& link, const QByteArray& body)
{
    // The temporary from toUtf8() lives until the whole call has returned, so sendRequest() may
    // use the pointer but must not keep it.
    return sendRequest(method.toUtf8().constData(), link, &m_defaultheaders, body, true);
}

int CRedfishLib::executeDelete(const QString& link)
{
    return sendRequest("DELETE", link, &m_defaultheaders, QByteArray(), false);
}

// Returns the mapped library code, not the HTTP status; dispatch() derives the finer result from
// m_response afterwards.
int CRedfishLib::sendRequest(const char* method, const QString& link, const zqsrv::HttpHeaders* headers,
                             const QByteArray& body, bool withContent, NotFoundMeans notFound)
{
    const QByteArray uri = link.toUtf8();
    // An empty body is sent as a null pointer with size 0.
    const int32_t code = m_client.Transaction(method, uri.constData(), headers, body.isEmpty() ? nullptr : body.data(),
                                              uint64_t(body.size()), &m_response);
    if (code == zqsrv::kNoError)
        return RestResult::kOk;
    // A 404 the caller is prepared for changes only the logging, to one information line. The
    // returned code is the same as for a fault.
    if (notFound == NotFoundMeans::Absence && code == zqsrv::kHttpErrorStatus && m_response.StatusCode == 404) {
        ORV_LOG_INFO(QStringLiteral("Not on the controller (HTTP status 404): %1").arg(linkForLog(link)));
        return mapClientError(code);
    }
    logTransactionFailure(code, std::strcmp(method, "GET") == 0);
    // The body may hold passwords, so it passes through maskRequestContentForLog() before it is
    // logged.
    if (withContent)
        ORV_LOG_INFO(QStringLiteral("Content provided for the Transaction is : %1")
                         .arg(maskRequestContentForLog(QString::fromUtf8(body))));
    logHttpStatus();
    return mapClientError(code);
}

void CRedfishLib::logTransactionFailure(int code, bool isGet) const
{
    const QString name = QString::fromLatin1(redfish::Client::GetErrorName(code));
    if (isGet)
        ORV_LOG_ERROR(QStringLiteral("Error value from Transaction is : %1 and error name is %2").arg(code).arg(name));
    else
        ORV_LOG_ERROR(
            QStringLiteral("Error value from Transaction is : %1 and error name is is %2").arg(code).arg(name));
    // Certificate refusals get a second line that tells the operator what to do; for other codes
    // the text is empty and nothing is added.
    const QString problem = certificateProblem(code);
    if (!problem.isEmpty())
        ORV_LOG_ERROR(QStringLiteral("The controller was not trusted: %1. Give the controller a valid certificate for "
                                     "its name from an authority this host trusts, and check this host's date and time")
                          .arg(problem));
}

// The empty text doubles as a test: mapClientError() reports kCertificateRefused for each code
// that has a text here, so a new case changes that result as well.
QString CRedfishLib::certificateProblem(int libraryCode)
{
    switch (libraryCode) {
    case zqsrv::kCertificateExpired:
        return QStringLiteral("the controller's certificate has expired");
    case zqsrv::kCertificateNotYetValid:
        return QStringLiteral("the controller's certificate is not valid yet");
    case zqsrv::kCertificateNameMismatch:
        return QStringLiteral("the controller's certificate is for another name");
    case zqsrv::kSelfSignedCertificate:
        return QStringLiteral("the controller's certificate is self-signed");
    case zqsrv::kCannotValidateChain:
        return QStringLiteral("the controller's certificate is not from an authority this host trusts");
    case zqsrv::kCertificateRevoked:
        return QStringLiteral("the controller's certificate has been revoked");
    default:
        return QString();
    }
}

void CRedfishLib::logHttpStatus() const
{
    // With any other library result the status in m_response may stem from an earlier exchange, so
    // it is not logged.
    if (m_client.LastError != zqsrv::kHttpErrorStatus)
        return;
    ORV_LOG_ERROR(QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
    const char* text = m_response.StatusText.Data();
    ORV_LOG_INFO(QStringLiteral("HTTP status output is: %1").arg(QString::fromUtf8(text ? text : "")));
}

// Sends data as it stands under a gzip header, so the caller must have compressed it. It works
// outside dispatch(): there is no new login and no repeat, and the provider id follows the
// argument, not m_isredfish.
int CRedfishLib::putCompressedContent(const QString& link, const char* data, int length, bool isRedfish)
{
    zqsrv::HttpHeaders headers;
    headers.Add(kProviderHeader, providerId(isRedfish));
    headers.Add("Content-Encoding", "gzip");
    headers.Add("Content-Type", "application/json");
    const QByteArray uri = link.toUtf8();
    // Guards the cast below: a length of -1 would become a huge unsigned size, but here it sends
    // no body and size 0.
    const bool hasData = data && length > 0;
    const int32_t code = m_client.Transaction("PUT", uri.constData(), &headers, hasData ? data : nullptr,
                                              hasData ? uint64_t(length) : 0u, &m_response);
    if (code == zqsrv::kNoError) {
        const char* body = m_response.Body.Data();
        return validateOutput(kRedfishOpRawPut, int(m_response.StatusCode),
                              QByteArray(body ? body : "", int(body ? std::strlen(body) : 0)));
    }
    // An HTTP error status ends here too and comes back as kFailed, without the finer codes of
    // validateOutput().
    logTransactionFailure(code, false);
    logHttpStatus();
    return mapClientError(code);
}

int CRedfishLib::validateOutput(const QString& operation, int httpStatus, const QByteArray& body)
{
    // Joined in one pass: an operation's own '%' stays as it is.
    ORV_LOG_INFO(QLatin1String("In validateOutput(),operation=") % operation % QLatin1String(" httpreturncode = ") %
                 QString::number(httpStatus));
    int result = RestResult::kOtherStatus;
    // These two operations have no HTTP status of their own, so the one passed in is ignored.
    if (sameText(operation, kRedfishOpZqGooey) || sameText(operation, kRedfishOpDownloadComp)) {
        result = RestResult::kOk;
    } else {
        switch (httpStatus) {
        case 200:
            // A 200 to a raw GET must contain an opening brace to count as JSON: an empty body or
            // a bare [] gives kNoJsonBody. Other operations are not checked, as they may well
            // answer without a body.
            result = operation == kRedfishOpRawGet && !body.contains('{') ? RestResult::kNoJsonBody : RestResult::kOk;
            break;
        case 201:
            result = RestResult::kOk;
            break;
        case 204:
            result = RestResult::kNoContent;
            break;
        case 400:
            result = RestResult::kBadRequest;
            break;
        case 401:
            result = RestResult::kUnauthorized;
            break;
        case 404:
            result = RestResult::kNotFound;
            break;
        case 412:
            result = RestResult::kPreconditionFailed;
            break;
        case 415:
            result = RestResult::kUnsupportedMediaType;
            break;
        case 500:
            result = RestResult::kServerError;
            break;
        // Statuses without a case, such as 202 or 503, end here.
        default:
            result = RestResult::kOtherStatus;
        }
    }
    ORV_LOG_INFO(QLatin1String("Return value from validateOutput() is ") % QString::number(result));
    return result;
}

// The choice matters to dispatch(): kNoChannel leads to a new login and kAccessDenied does when
// credentials are stored, while kCertificateRefused and kFailed go straight back to the caller.
int CRedfishLib::mapClientError(int libraryCode)
{
    switch (libraryCode) {
    case zqsrv::kNoError:
        return RestResult::kOk;
    case zqsrv::kAccessDenied:
        return RestResult::kAccessDenied;
    case zqsrv::kDriverNotInstalled:
        return RestResult::kNoChannel;
    default:
        return certificateProblem(libraryCode).isEmpty() ? RestResult::kFailed : RestResult::kCertificateRefused;
    }
}
