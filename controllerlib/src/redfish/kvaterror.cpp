/*
 * Folds the errno-style codes of the host channel into the library's result codes, so that several
 * causes share one result and a value without a case of its own reads as a failure to connect.
 */
#include "orvctl/errors.h"
#include "orvctl/redfishclient.h"

#include <cerrno>

namespace redfish {

int32_t MapKvatError(uint32_t error)
{
    switch (error) {
    case 0:
        return zqsrv::kNoError;
    case ENOEXEC:
    case EAGAIN:
    case EBUSY:
    case EPIPE:
    case ETIMEDOUT:
        return zqsrv::kIoError;
    case EACCES:
        return zqsrv::kAccessDenied;
    case ENODEV:
        return zqsrv::kDriverNotInstalled;
    case EINVAL:
    case ERANGE:
        return zqsrv::kInvalidParameter;
    case EPROTO:
        return zqsrv::kInvalidDataFormat;
    case EOPNOTSUPP:
        return zqsrv::kNotSupported;
    default:
        return zqsrv::kCannotConnect;
    }
}

}  // namespace redfish
