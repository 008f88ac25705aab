/*
 * Gathers the strings used to address and read a Redfish service: namespace names, provider paths,
 * REST tool commands, resource URIs and JSON keys. They are plain data without logic, and a
 * changed letter changes what is sent or looked up. Some paths come with and without a closing
 * slash, so a caller that appends a segment needs the right one.
 */
#include "orv/controllerconstants.h"

const QString kNsZqOrv = QStringLiteral("ZQORV");
const QString kNsSettings = QStringLiteral("Settings");
const QString kNsSystemInventory = QStringLiteral("SystemInventory");
const QString kNsZqServerSettings = QStringLiteral("ZqServerSettings");
// This name and the three after it are all lower case, unlike those above, so a case-sensitive
// comparison must use them as they stand.
const QString kNsFirmwareDriverBaselineSettings = QStringLiteral("firmwaredriverbaselinesettings");
const QString kNsTrTaskSettings = QStringLiteral("trtasksettings");
const QString kNsTaskSettings = QStringLiteral("tasksettings");
const QString kNsUpdateTaskQueue = QStringLiteral("updatetaskqueue");
const QString kStagingDirectoryName = QStringLiteral("stagingdirectory");
// Relative like the path below, so both depend on the directory they are resolved against.
const QString kOrvRegistryEnFile = QStringLiteral("../data/ORVRegistryEN_Redfish.json");
const QString kOrvRegisterSequenceFile = QStringLiteral("../data/ORVRegisterSequence.json");
const QString kZqOrvProviderPath = QStringLiteral("/zqorv");
const QString kZqOrvProviderPathSlash = QStringLiteral("/zqorv/");
const QString kZqServerSettingsProviderPath = QStringLiteral("/zqserversettings");
const QString kZqServerSettingsProviderPathSlash = QStringLiteral("/zqserversettings/");
const QString kRestToolRawPost = QStringLiteral("rawpost");
const QString kRestToolRawGet = QStringLiteral("rawget");
const QString kRestToolRawPatch = QStringLiteral("rawpatch");
const QString kRestToolRawDelete = QStringLiteral("rawdelete");
const QString kRestToolRawPut = QStringLiteral("rawput");
const QString kRestToolZqGooey = QStringLiteral("zqgooey");
const QString kRestToolDownloadComp = QStringLiteral("downloadcomp");
// In Redfish, $expand=. asks for the members' contents within the collection's answer, which saves
// one request for each member.
const QString kTaskQueueExpandUri = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
const QString kComponentRepositoryExpandUri =
    QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
// Differs in case from the path in kTaskQueueExpandUri, so a plain QString comparison finds the
// two unequal.
const QString kRedfishUpdateTaskQueueUri = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
const QString kRedfishCertificateAuthenticationUri =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
const QString kCertificateLoginEnabled = QStringLiteral("CertificateLoginEnabled");
const QString kStrictCacModeEnabled = QStringLiteral("StrictCACModeEnabled");
// Qt compares JSON keys with regard to case, so "links" and "href" must stay lower case and
// "Members" must not.
const QString kJsonLinks = QStringLiteral("links");
const QString kJsonVirtualMedia = QStringLiteral("VirtualMedia");
const QString kJsonMediaTypes = QStringLiteral("MediaTypes");
const QString kJsonInserted = QStringLiteral("Inserted");
const QString kJsonMember = QStringLiteral("Member");
const QString kJsonMembers = QStringLiteral("Members");
const QString kJsonResources = QStringLiteral("Resources");
const QString kJsonHref = QStringLiteral("href");
const QString kJsonType = QStringLiteral("Type");
const QString kJsonRegisterSequence = QStringLiteral("RegisterSequence");
// The resource's own URI in OData, also used on its own as a link to another resource.
const QString kJsonOdataId = QStringLiteral("@odata.id");
const QString kJsonOdataType = QStringLiteral("@odata.type");
const QString kJsonOdataContext = QStringLiteral("@odata.context");
// Redfish puts a list of messages under this key, each with its own MessageId.
const QString kJsonMessageExtendedInfo = QStringLiteral("@Message.ExtendedInfo");
const QString kJsonMessageId = QStringLiteral("MessageId");
