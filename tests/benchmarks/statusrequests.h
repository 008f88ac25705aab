// What `orv -status` of a staged agent asks the controller, in its order (as
// the status command's request test pins it), and the login both sides of
// the status benchmark use: the shipped program and the baseline that makes
// the same requests through the controller library alone.
#pragma once

namespace orvbench {

constexpr const char* kStatusUser = "operator";
constexpr const char* kStatusPassword = "Op-S3cret!";

struct StatusRequest {
    const char* method;
    const char* uri;
    const char* body;  // null: none
};

constexpr StatusRequest kStatusRequests[] = {
    {"GET", "/redfish/v1/systems/1/zqorv/", nullptr},
    {"GET", "/redfish/v1/systems/1/zqorv/settings/", nullptr},
    {"GET", "/redfish/v1/systems/1/zqorv/", nullptr},
    {"GET", "/redfish/v1/systems/1/zqorv/settings/", nullptr},
    {"GET", "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/", nullptr},
    {"GET", "/redfish/v1/UpdateService/UpdateTaskQueue/", nullptr},
    {"PATCH", "/redfish/v1/systems/1/zqorv/", R"({"LastOperationTime":"2026-12-21T12:00:00Z"})"},
    {"GET", "/redfish/v1/UpdateService/UpdateTaskQueue/", nullptr},
    {"GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/", nullptr},
    {"GET", "/redfish/v1/systems/1/zqorv/systeminventory/", nullptr},
};

}  // namespace orvbench
