// What a click, keyboard focus or semantic action addresses, and the regions of the drawn frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "welm_ui/geometry.h"

namespace chat {

struct UiTargets {
    struct Inbox { bool operator==(const Inbox&) const = default; };
    struct CurrentContext { bool operator==(const CurrentContext&) const = default; };
    struct Channel { std::string id; bool operator==(const Channel&) const = default; };
    struct VoiceChannel { std::string id; bool operator==(const VoiceChannel&) const = default; };
    struct CategoryToggle { std::string id; bool operator==(const CategoryToggle&) const = default; };
    struct AddChannel {
        std::string workspace;
        std::string category;
        bool operator==(const AddChannel&) const = default;
    };
    struct AddCategory { std::string workspace; bool operator==(const AddCategory&) const = default; };
    struct FocusRename { bool operator==(const FocusRename&) const = default; };
    struct Reaction {
        std::string msg;
        std::string emoji;
        bool operator==(const Reaction&) const = default;
    };
    struct AddReaction {
        std::string msg;
        welm_ui::Point anchor;
        bool operator==(const AddReaction&) const = default;
    };
    struct OpenThread { std::string msg; bool operator==(const OpenThread&) const = default; };
    struct EditHistory {
        std::string msg;
        welm_ui::Point anchor;
        bool operator==(const EditHistory&) const = default;
    };
    struct MessageMenu { std::string msg; bool operator==(const MessageMenu&) const = default; };
    struct EditSave { bool operator==(const EditSave&) const = default; };
    struct EditCancel { bool operator==(const EditCancel&) const = default; };
    struct FocusEdit { bool operator==(const FocusEdit&) const = default; };
    struct EmojiChoice { std::string emoji; bool operator==(const EmojiChoice&) const = default; };
    struct FocusMain { bool operator==(const FocusMain&) const = default; };
    struct FocusThread { bool operator==(const FocusThread&) const = default; };
    struct Send { bool operator==(const Send&) const = default; };
    struct JumpToLatest { bool operator==(const JumpToLatest&) const = default; };
    struct ComposerEmoji { welm_ui::Point anchor; bool operator==(const ComposerEmoji&) const = default; };
    struct Attach { bool operator==(const Attach&) const = default; };
    struct AttachPick { std::string path; bool operator==(const AttachPick&) const = default; };
    struct StartCall { bool operator==(const StartCall&) const = default; };
    struct CloseThread { bool operator==(const CloseThread&) const = default; };
    struct CallDragHandle { bool operator==(const CallDragHandle&) const = default; };
    struct CallParticipantsToggle { bool operator==(const CallParticipantsToggle&) const = default; };
    struct CallMute { bool operator==(const CallMute&) const = default; };
    struct CallDeafen { bool operator==(const CallDeafen&) const = default; };
    struct CallAudioOnly { bool operator==(const CallAudioOnly&) const = default; };
    struct CallShareScreen { bool operator==(const CallShareScreen&) const = default; };
    struct CallExpand { bool operator==(const CallExpand&) const = default; };
    struct CallLeave { bool operator==(const CallLeave&) const = default; };
    struct ToggleLeftFlap { bool operator==(const ToggleLeftFlap&) const = default; };
    struct ToggleRightFlap { bool operator==(const ToggleRightFlap&) const = default; };
    struct Dismiss { bool operator==(const Dismiss&) const = default; };
    // The answer to the delete confirmation: delete, or keep the channel.
    struct DeleteAnswer { bool confirm = false; bool operator==(const DeleteAnswer&) const = default; };

    bool operator==(const UiTargets&) const = default;
};

struct UiTarget : UiTargets {
    // The kinds in their fixed positions 0 to 37.
    using Kind = std::variant<Inbox, CurrentContext, Channel, VoiceChannel, CategoryToggle, AddChannel,
                              AddCategory, FocusRename, Reaction, AddReaction, OpenThread, EditHistory,
                              MessageMenu, EditSave, EditCancel, FocusEdit, EmojiChoice, FocusMain,
                              FocusThread, Send, JumpToLatest, ComposerEmoji, Attach, AttachPick, StartCall,
                              CloseThread, CallDragHandle, CallParticipantsToggle, CallMute, CallDeafen,
                              CallAudioOnly, CallShareScreen, CallExpand, CallLeave, ToggleLeftFlap,
                              ToggleRightFlap, Dismiss, DeleteAnswer>;

    Kind value;

    UiTarget() = default;
    template <class K>
        requires(std::is_constructible_v<Kind, K &&> && !std::is_same_v<std::decay_t<K>, UiTarget>)
    UiTarget(K&& kind) : value(std::forward<K>(kind)) {}

    bool operator==(const UiTarget&) const = default;
};

// One clickable region of the drawn frame, in logical window coordinates.
struct HitTarget {
    welm_ui::Rect rect;
    UiTarget target;

    bool operator==(const HitTarget&) const = default;
};

// The accessible view of one hit target.
struct AccessibleTarget {
    UiTarget target;
    welm_ui::Rect rect;
    std::string label;
    std::uint8_t role = 0;
    bool active = false;

    bool operator==(const AccessibleTarget&) const = default;
};

struct ChatState;
struct Popups;

// The kind's name ("MessageMenu"), and the debug form: the name, or for MessageMenu
// `MessageMenu { msg: "m_1" }` with the id escaped.
std::string_view ui_target_kind_name(const UiTarget& target);
std::string ui_target_debug(const UiTarget& target);

// The command id under which keyboard commands and assistive technology address the target.
std::string ui_target_action_id(const UiTarget& target);

// Label, role and active flag from the view model; none for the kinds without an accessible
// form and for a conversation that is no longer in the view model.
std::optional<AccessibleTarget> target_label(const ChatState& app, const HitTarget& hit);

// target_label over the hit targets in push order, of several with the same command id only the
// first.
std::vector<AccessibleTarget> collect_hit_targets(const ChatState& app);
std::vector<AccessibleTarget> map_hit_targets(const ChatState& app);

// The target of the last pushed region that contains the point.
std::optional<UiTarget> hit_test(const Popups& popups, welm_ui::Point point);
// Whether a region other than Dismiss contains the point.
bool any_target_at(const std::vector<HitTarget>& targets, welm_ui::Point point);

// Records a clickable region of the frame being drawn.
void push_hit_target(Popups& popups, welm_ui::Rect rect, UiTarget target);
void push_hit_target(std::vector<HitTarget>& targets, welm_ui::Rect rect, UiTarget target);

}  // namespace chat
