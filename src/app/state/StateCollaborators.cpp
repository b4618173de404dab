/*
 * Builds the full set of collaborators from four inputs: the ports are moved in first, then the
 * disk stores are made over their paths, the shared real file system and, for two of them, the
 * ports' clock. Parts not assigned here keep their member defaults, so a caller sets those on the
 * returned value.
 */
#include "app/state/StateCollaborators.hpp"

#include "base/FileSystem.hpp"

#include <utility>

namespace murla {

StateCollaborators StateCollaborators::over(StatePorts ports, std::function<Bytes()> storeKey,
                                            std::shared_ptr<CloudAuthSessionStore> cloudAuthStore,
                                            std::shared_ptr<DictationRecorder> audioRecorder) {
    StateCollaborators made(std::move(ports));
    // Read from `made`, because `ports` has already been moved from.
    const AppPaths& paths = made.paths;
    FileSystem& files = RealFileSystem::shared();
    made.cloudAuthStore = std::move(cloudAuthStore);
    made.voiceSessionHistoryStore = std::make_shared<VoiceSessionHistoryStore>(
        VoiceSessionHistoryStore::defaultFile(paths), files, storeKey, made.clock);
    // The last use of `storeKey`, hence the move; the history store above had to take a copy.
    made.pendingCloudVoiceJobStore = std::make_shared<PendingCloudVoiceJobStore>(
        PendingCloudVoiceJobStore::defaultRootDirectory(paths), files, std::move(storeKey));
    made.usageLedgerStore =
        std::make_shared<UsageLedgerStore>(UsageLedgerStore::defaultFile(paths), files, made.clock);
    made.styleLabHistoryStore =
        std::make_shared<StyleLabHistoryStore>(StyleLabHistoryStore::defaultFilePath(paths), files);
    made.rewriteHistoryStore = std::make_shared<RewriteHistoryStore>(paths, files);
    made.audioRecorder = std::move(audioRecorder);
    return made;
}

} // namespace murla
