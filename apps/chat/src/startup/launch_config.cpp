/*
 * Builds the launch configuration the UI framework runs the chat with, and the process-wide pieces
 * set around it. chat_launch_config fills in the application id, the screenshot scenes and the
 * callback functions. open_persistence finds the chat data directory and passes it to
 * open_persistence_in, which picks the plain or migrating open. run_app sets the blob store and
 * change rules, then hands the configuration to run_or_exit.
 */
#include "startup/launch_config.h"

#include "actions/registry.h"
#include "app/chat_app.h"
#include "automerge_doc/codec/change_chunk.h"
#include "directories/data_dirs.h"
#include "doc/authorship.h"
#include "doc/genesis.h"
#include "screenshot/shot.h"
#include "welm_actions/spdlog_subscriber.h"
#include "welm_ui/persist/persist.h"
#include "welm_ui/replication_companion.h"

namespace chat {

namespace {
// 32 MiB per blob and 256 MiB for the whole store, then the soft and hard blob counts, in the
// order FsBlobStore's constructor takes them.
constexpr std::uint64_t kMaxBlobBytes = 33'554'432;
constexpr std::uint64_t kMaxStoreBytes = 268'435'456;
constexpr std::uint64_t kSoftBlobCount = 8'192;
constexpr std::uint64_t kHardBlobCount = 16'384;
}  // namespace

std::shared_ptr<ostra::FsBlobStore> new_blob_store() {
    return std::make_shared<ostra::FsBlobStore>(ostra::FsBlobStore::default_root(), kMaxBlobBytes, kMaxStoreBytes,
                                                kSoftBlobCount, kHardBlobCount);
}

welm_ui::OpenedStore open_persistence_in(const std::optional<std::filesystem::path>& data_dir,
                                         std::string_view application_id, const welm_ui::PersistOptions& options) {
    if (!data_dir) return welm_ui::persist::open(application_id, options);
    // With a directory, the store is opened by open_migrating, which is given the legacy document
    // path inside that directory.
    return welm_ui::persist::open_migrating(application_id, options, legacy_document_path(*data_dir));
}

welm_ui::OpenedStore open_persistence(std::string_view application_id, const welm_ui::PersistOptions& options) {
    return open_persistence_in(chat_data_dir(), application_id, options);
}

void register_actions(welm_ui::App& app) {
    // Without a registry the app is left as it is and no decoder is registered.
    if (app.has_action_registry()) register_chat_action_decoder(app.action_registry_mut());
}

welm_ui::launch::WindowSize default_window_size() { return {1280, 800}; }

std::unique_ptr<welm_ui::widget::Widget> build_app() { return std::make_unique<ChatApp>(new_chat_app()); }

welm_ui::launch::LaunchConfig chat_launch_config() {
    welm_ui::launch::LaunchConfig config;
    config.application_id = std::string(kChatApplicationId);
    config.screenshot_scenes.assign(kScreenshotScenes.begin(), kScreenshotScenes.end());
    config.open_persistence = open_persistence;
    config.register_actions = register_actions;
    config.default_window_size = default_window_size;
    config.build_app = build_app;
    config.render_shot = render_shot;
    config.flags = {false, true, true};
    return config;
}

replication::ChangeRules change_rules() {
    replication::ChangeRules rules;
    // The layout genesis is the one unsigned change every copy starts from.
    rules.unsigned_allowed = {automerge_doc::change_hash(layout_genesis_change())};
    // Called once per document: author_judge(doc) is built there and kept in the capture, so each
    // change is judged by that same judge.
    rules.judge = [](const automerge_doc::Document& doc) -> replication::ChangeJudge {
        return [judge = author_judge(doc)](const automerge_doc::Change& change,
                                           const peer_endpoint::SigningKey& key) {
            return judge(change, key);
        };
    };
    return rules;
}

// The blob store and change rules are set before the framework starts, since run_or_exit does not
// return until the application ends.
void run_app() {
    ostra::blobstore::set_store(new_blob_store());
    welm_ui::set_change_rules(change_rules());
    welm_actions::log::install_spdlog_stderr();
    const welm_ui::launch::LaunchConfig config = chat_launch_config();
    welm_ui::launch::run_or_exit(config);
}

}  // namespace chat
