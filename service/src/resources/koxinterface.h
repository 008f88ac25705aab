// CKOXInterface: the one way the program reads and writes the pages it shares
// with the management controller. One cached record per page, loaded on
// first use (the agent's own empty pages are made from their defaults);
// typed getters and setters by page key and member name; a setter writes
// only a changed value, and only that member where the page allows it.
//
// Every public operation holds one recursive lock of the object for its
// whole length, REST calls included: the engine's progress watcher publishes
// through the same object as the main thread.
#pragma once

#include "orv/chintent.h"
#include "pages/operatingsystemsettingsns.h"
#include "pages/tasksettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/vmotaskqueuens.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class CKOXAdapter;

class CKOXInterface
{
public:
    // koxinterface.cpp: construction and cache control
    // The adapter is not owned and outlives the interface.
    CKOXInterface(CKOXAdapter* adapter, bool zephranMode);
    ~CKOXInterface();
    // The cached pages, their loaded flags, the update mode and schedule
    // state, taken under the source's lock; the copy has a lock of its own
    // and the same adapter.
    CKOXInterface(const CKOXInterface& other);
    CKOXInterface& operator=(const CKOXInterface&) = delete;

    // 0 when the page is usable; otherwise the reader's result, after the
    // adapter's access check had its chance to throw (agent pages only).
    int ensureLoaded(const QString& page);
    void invalidateNamespace(const QString& page);
    // Whether the cached record is the page as last read, with no
    // invalidation since (for the agent's pages and the management
    // product's; false for any other key).
    bool isLoaded(const QString& page) const;
    // A copy of the cached record, without loading; an empty record for a
    // key that names no cached page.
    CHIntent getNamespace(const QString& page);

    // koxinterfacefields.cpp: typed access by page key (exact) and member
    // The value getters give the neutral value when the page cannot be
    // loaded and throw std::runtime_error when the member is missing or of
    // another type.
    int getInt(const QString& page, const QString& member);
    QString getString(const QString& page, const QString& member);
    bool getBool(const QString& page, const QString& member);
    double getDouble(const QString& page, const QString& member);
    HSharedPtr getHIntent(const QString& page, const QString& member);
    HIntentList getHIntentList(const QString& page, const QString& member);
    QStringList getStringList(const QString& page, const QString& member);
    bool hasField(const QString& page, const QString& member);
    // Throws "Field %1 is missing while reading from Vmo" for an empty name
    // and "Type mismatch when reading field %1 from Vmo" when the member's
    // type is not expectedType (a missing member included).
    static void checkFieldType(const CHIntent& record, const QString& member, int expectedType);

    // The value setters compare first and write nothing for an unchanged
    // value; the record setters always write. Each gives the writer's
    // result (0: written or nothing to write), 1 when the record refuses
    // the value (a member of another type: nothing is written), and on a
    // failed write the cache keeps what it held before.
    [[nodiscard]] int setString(const QString& page, const QString& member, const QString& value);
    [[nodiscard]] int setInt(const QString& page, const QString& member, int value);
    [[nodiscard]] int setBool(const QString& page, const QString& member, bool value);
    [[nodiscard]] int setDouble(const QString& page, const QString& member, double value);
    [[nodiscard]] int setHIntent(const QString& page, const QString& member, const HSharedPtr& value);
    [[nodiscard]] int setHIntentList(const QString& page, const QString& member, const HIntentList& value);

    // koxinterfacepages.cpp: whole pages
    CZQToolsNS getZQToolsNS();
    CZQToolsSettingsNS getZQToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    CTRTaskSettingsNS getTRTaskSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    // 1 when the page is not cached after loading; 0 with the copy.
    int getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out);
    // Each replaces the cached record and writes the whole page; a failed
    // write puts the record it replaced back.
    [[nodiscard]] int setZQToolsNS(const CZQToolsNS& page);
    [[nodiscard]] int setZQToolsSettingsNS(const CZQToolsSettingsNS& page);
    [[nodiscard]] int setZQToolsSystemInventoryNS(const CZQToolsSystemInventoryNS& page);
    [[nodiscard]] int setTaskSettingsNS(const CTaskSettingsNS& page);
    [[nodiscard]] int setTRTaskSettingsNS(const CTRTaskSettingsNS& page);
    // "@odata.type" (Redfish) or "Type" of the main page; empty without it.
    QString getZQToolsNSType();
    // The management product's task list copied into the agent's page when
    // it passes its check; 1 when it does not.
    int syncTaskSettingsFromTR();
    // 0 when every member of the cached baseline settings page is one the
    // agent understands; 1 at the first that is not (logged by name). The
    // caller loads the page first.
    int validateBaselineSettings() const;

    // koxinterfaceupdatemode.cpp: the update mode of a cycle
    int determineUpdateMode();
    // The queue part of the decision; stores m_taskQueueCount.
    int determineVmoTaskQueueState();
    int getUpdateMode();
    bool isVmoQueuedUpdateMode();
    bool hasVmoTaskQueueEntries();

    // koxinterfacestates.cpp: install, request and schedule states
    int mapInstallTypeToOptions(const CHIntent& baselineSettings, const HSharedPtr& options);
    int getScheduleState();
    bool isScheduledDeployPending();
    QString scheduleStateToString(int state);
    QString getScheduleStatusText();
    QString getScheduleOption();
    QString getScheduleDateTime();
    QStringList getMessageIDs(const HIntentList& messages);
    // Empties "AdditionalMessageIDs" of a fresh copy of Settings (and, when
    // asked and the management product made the request, of its
    // "InstallState"). A failed read writes nothing and gives its result.
    int clearAdditionalMessageIDs(bool serverSettingsToo);
    bool isTeramisInstallStateUpdatable(const CHIntent& newPage, const CHIntent& currentPage);
    int compareInstallStates(const CHIntent& first, const CHIntent& second);
    // The controller's date and time; three attempts, 10 s apart; empty
    // when none answers. The lock is held through the waits.
    QString getVmoDateTime();

    // koxinterfacelogs.cpp: the archive of the engine's logs (gathered by
    // CZQDQMAdapter::gatherOfflineLogs) into the controller's blob store
    // (namespace "tmp"), as numbered chunks and a count entry; the archive
    // is removed. 0 uploaded; 1 the count entry not written; 60 an empty
    // archive; 61 no count file; 62 a chunk not written (count "0").
    int uploadOfflineLogs(const QString& stagingDirectory, const QString& archive);
    // 0 when every chunk was written; 1 (after the revert) otherwise.
    int writeBlobChunks(int chunkCount, const QString& stagingDirectory, const QString& archivePath,
                        const QStringList& existingKeys);
    // The count entry set to 0, or removed when that cannot be written.
    void revertBlobChunks();

    // koxinterfacepublish.cpp: the agent's request state published on the
    // management product's page while it is the requestor
    // 0 published or nothing to publish, 1 its page unreadable, 16 its
    // state changed under the agent (the agent's request is marked failed),
    // else a failed repair write's result.
    int syncStateWithTR(bool messageOnly, bool replaceWholePage);
    // "MessageID" and the controller's time only, as one member write; the
    // cache merges them into its record as the controller does.
    int updateTeramisInstallState(const CHIntent& freshPage);
    // State, message ids and time; with replaceWholePage the page is read
    // and written back whole, leaving the cache alone.
    int updateTeramisInstallStateFull(const CHIntent& freshPage, bool replaceWholePage);
    // One progress message as the whole ten-entry list of Settings, then
    // published; 1 when Settings takes no list.
    int addAdditionalMessage(const QString& messageId, const QString& arguments, bool splitArguments);
    // The SystemInventory page back to its defaults, written whole; the
    // PUT's result. A failed PUT leaves the cache as it was.
    int putSystemInventory();

    // koxinterfacesync.cpp: the management product's request and schedule
    // taken into the agent's pages
    // Drops and reads again the pages asked for; the result of the last
    // read made (a failed read of the agent's pages or of the management
    // product's page ends it).
    int reloadNamespaces(bool reloadOwnPages, bool reloadServerSettings, bool reloadTaskQueue, bool updateRequestor);
    // 0, or the result of the requestor's write.
    int updateOperationRequestor();
    void setLastOperationTime();
    bool hasZqServerSettings();
    // The agent's request back to idle; the result of the last write.
    int resetRequest();
    // "RebootOptions" back to "IfNeeded" after 60 s with its default
    // message, unless its action is exactly "IfNeeded" or "No"; the write's
    // result (0 when nothing changed).
    int resetRebootOptions();
    // 1 with nothing to copy from; otherwise the result of writing
    // "Schedule". queuedUpdateMode: the controller's task queue is in use.
    int syncValuesFromTR(bool queuedUpdateMode);
    // Fills schedule (an empty record) from the page and moves the schedule
    // state where the page's request calls for it.
    void syncScheduleFromTR(const QString& trState, const CHIntent& page, const HSharedPtr& schedule);
    // The state, and its status text on the Settings page's "Schedule".
    void setScheduleState(int state);
    // The agent's whole task list written into the management product's
    // task page when taskIndex names one of its entries; 1 otherwise.
    int syncTaskSettingsToTR(int taskIndex);

private:
    // What the expanded queue read gave: entries counted, the GET's result
    // (0 when none was made) and each entry's "State".
    struct QueueRead {
        qint64 count = 0;
        int result = 0;
        QStringList states;
    };

    using Guard = std::lock_guard<std::recursive_mutex>;

    // The copy, made while the guard holds the source's lock.
    CKOXInterface(const CKOXInterface& other, const Guard& sourceLocked);

    // The cached record of a page key; null for any other key.
    CHIntent* cachedPage(const QString& page);
    const CHIntent* cachedPage(const QString& page) const;
    // A page read failed: the adapter may throw its access error.
    int accessChecked(int result);
    // One of the agent's pages: read, made by create when the controller
    // holds it empty (19), and marked loaded; a failure goes through the
    // access check.
    int loadOwnPage(bool& loaded, const std::function<int()>& read, const std::function<int()>& create);
    // A copy of a cached page after loading it.
    template <class Page> Page loadedCopy(const QString& key, const Page& cached);
    // A value getter by the record's typed getter of T: T() when the page
    // cannot be loaded, the type check's error, or the value.
    template <class T>
    T getChecked(const QString& page, const QString& member, int type, T (CHIntent::*get)(QString, bool&) const);
    // A value setter by the record's typed getter and setter of T.
    template <class T>
    int setCompared(const QString& page, const QString& member, const T& value, int typeCode,
                    T (CHIntent::*get)(QString, bool&) const, bool (CHIntent::*set)(QString, T));
    // The one-member (or whole-page) write of a changed member.
    int writeMember(const QString& page, const CHIntent& record, const QString& member, int typeCode);
    // A setter: loads the page, leaves an unchanged value (when asked) or a
    // page that is not written alone, stores the value in the cached member,
    // writes it and restores the member when the write fails; 1 when the
    // record refuses the value.
    int storeAndWrite(const QString& page, const QString& member, int typeCode,
                      const std::function<bool(const CHIntent&)>& unchanged,
                      const std::function<bool(CHIntent&)>& store);
    // The cached record of page replaced by a whole-page write.
    int replaceAndWrite(CHIntent& cached, const CHIntent& page, const std::function<int(const CHIntent&)>& write);
    // A typed getter's record after loading; null when the load failed.
    const CHIntent* loadedForRead(const QString& page);
    QueueRead readTaskQueue();

    // koxinterfacesync.cpp: the steps of syncValuesFromTR
    // Whether the management product's request is copied (the schedule
    // always is): not when it is uninitialised, offline in an online agent,
    // already in our state on the task queue, without the queued-update flag
    // (Redfish or task queue) or the install type (legacy), or in no state
    // the agent takes; the flag itself is copied on the way.
    bool acceptsRequestFromTR(const QString& trState, const QString& ourState, bool queuedUpdateMode);
    // The request's state into Settings, with warnings ignored from then on.
    void copyRequestStateFromTR(const QString& trState);
    // A legacy request's baseline and message list; for the task queue, no
    // baseline and the product's message id and list.
    void copyBaselineAndMessagesFromTR(const CHIntent& installState, bool queuedUpdateMode);
    // The installation options and operation mode of the product's install
    // type, and offline its wait time.
    void copyInstallOptionsFromTR();

    bool m_zephranMode;
    COperatingSystemSettingsNS m_zqServerSettings;
    CZQToolsSettingsNS m_settings;
    CZQToolsSystemInventoryNS m_systemInventory;
    CZQToolsNS m_zqTools;
    CTRTaskSettingsNS m_trTaskSettings;
    CTaskSettingsNS m_taskSettings;
    CVMOTaskQueueNS m_taskQueue;
    CKOXAdapter* m_adapter;
    int m_taskQueueCount;
    bool m_zqToolsLoaded;
    bool m_settingsLoaded;
    bool m_systemInventoryLoaded;
    bool m_zqServerSettingsRead;
    bool m_zqServerSettingsPresent;
    int m_zqServerSettingsResult;  // of that read
    bool m_trTaskSettingsLoaded;
    bool m_taskSettingsLoaded;
    int m_scheduleState;
    int m_updateMode;
    mutable std::recursive_mutex m_mutex;
};
