// Page names, provider paths, data files, REST operation names, controller URIs and JSON property names.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kNsZqOrv;
extern const QString kNsSettings;
extern const QString kNsSystemInventory;
extern const QString kNsZqServerSettings;
extern const QString kNsFirmwareDriverBaselineSettings;
extern const QString kNsTrTaskSettings;
extern const QString kNsTaskSettings;
extern const QString kNsUpdateTaskQueue;
extern const QString kStagingDirectoryName;
extern const QString kOrvRegistryEnFile;
extern const QString kOrvRegisterSequenceFile;
extern const QString kZqOrvProviderPath;
extern const QString kZqOrvProviderPathSlash;
extern const QString kZqServerSettingsProviderPath;
extern const QString kZqServerSettingsProviderPathSlash;
extern const QString kRestToolRawPost;
extern const QString kRestToolRawGet;
extern const QString kRestToolRawPatch;
extern const QString kRestToolRawDelete;
extern const QString kRestToolRawPut;
extern const QString kRestToolZqGooey;
extern const QString kRestToolDownloadComp;
extern const QString kTaskQueueExpandUri;
extern const QString kComponentRepositoryExpandUri;
extern const QString kRedfishUpdateTaskQueueUri;
extern const QString kRedfishCertificateAuthenticationUri;
extern const QString kCertificateLoginEnabled;
extern const QString kStrictCacModeEnabled;
extern const QString kJsonLinks;
extern const QString kJsonVirtualMedia;
extern const QString kJsonMediaTypes;
extern const QString kJsonInserted;
extern const QString kJsonMember;
extern const QString kJsonMembers;
extern const QString kJsonResources;
extern const QString kJsonHref;
extern const QString kJsonType;
extern const QString kJsonRegisterSequence;
extern const QString kJsonOdataId;
extern const QString kJsonOdataType;
extern const QString kJsonOdataContext;
extern const QString kJsonMessageExtendedInfo;
extern const QString kJsonMessageId;
