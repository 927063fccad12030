// The program entry's part: the process-wide blob store and the launch configuration with the
// five callbacks the UI framework calls.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "actions/context.h"  // kChatApplicationId
#include "ostra/blobstore.h"
#include "welm_ui/document_store.h"
#include "welm_ui/launch.h"
#include "replication/replication.h"

namespace chat {

// The scene names screenshot mode knows, in the order the framework is told them.
inline constexpr std::array<std::string_view, 21> kScreenshotScenes = {
    "narrow", "history", "compact", "starter", "people", "thread-narrow", "collaboration",
    "context", "msgmenu", "attach", "attach-loading", "attach-error", "edit", "composer", "call",
    "share", "floating-call-attached", "floating-call", "floating-call-hover",
    "floating-call-returning", "floating-call-returned"};

// The file store at its default root with the attachment and store limits.
std::shared_ptr<ostra::FsBlobStore> new_blob_store();

// The five callbacks.
welm_ui::OpenedStore open_persistence(std::string_view application_id, const welm_ui::PersistOptions& options);
// open_persistence for a known data directory (none: the document stays in memory).
welm_ui::OpenedStore open_persistence_in(const std::optional<std::filesystem::path>& data_dir,
                                         std::string_view application_id, const welm_ui::PersistOptions& options);
void register_actions(welm_ui::App& app);
welm_ui::launch::WindowSize default_window_size();
std::unique_ptr<welm_ui::widget::Widget> build_app();

welm_ui::launch::LaunchConfig chat_launch_config();

// What this program takes from its peers: the layout genesis unsigned, and every signed change
// judged by who it writes as (doc/authorship.h).
replication::ChangeRules change_rules();

// Installs the blob store and the structured logger, then runs the framework with the launch
// configuration until the application ends.
void run_app();

}  // namespace chat
