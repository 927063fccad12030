// Every screenshot scene, in each theme, at the contact sheet's window sizes and at text scales
// 1.0, 1.5 and 2.0, laid out without collisions: sibling controls of a row (the call's buttons,
// the header's, the composer's, the sidebar's add buttons) do not overlap, and each control's
// label fits inside a control. Read from the frame's hit targets and the boxes of the texts it
// drew; nothing is rendered to pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/chat_app.h"
#include "app/ui_target.h"
#include "paint/paint.h"
#include "screenshot/shot.h"

namespace chat {
namespace {

using welm_ui::Rect;

constexpr double kSlack = 0.5;  // less than a pixel at any density

bool overlap(const Rect& a, const Rect& b) {
    return std::min(a.right, b.right) - std::max(a.left, b.left) > kSlack &&
           std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > kSlack;
}

std::string describe(const Rect& r) {
    std::ostringstream out;
    out << "[" << r.left << "," << r.top << " - " << r.right << "," << r.bottom << "]";
    return out.str();
}

// The rows of sibling controls: the call's buttons, the header's buttons and pills, the
// composer's buttons, the sidebar's add buttons. None for every other target.
int control_group(const UiTarget& target) {
    using K = UiTarget;
    const auto& v = target.value;
    if (std::holds_alternative<K::CallMute>(v) || std::holds_alternative<K::CallDeafen>(v) ||
        std::holds_alternative<K::CallAudioOnly>(v) || std::holds_alternative<K::CallShareScreen>(v) ||
        std::holds_alternative<K::CallExpand>(v) || std::holds_alternative<K::CallLeave>(v)) {
        return 1;
    }
    if (std::holds_alternative<K::ToggleLeftFlap>(v) || std::holds_alternative<K::StartCall>(v) ||
        std::holds_alternative<K::ToggleRightFlap>(v)) {
        return 2;
    }
    if (std::holds_alternative<K::Attach>(v) || std::holds_alternative<K::ComposerEmoji>(v) ||
        std::holds_alternative<K::Send>(v)) {
        return 3;
    }
    if (std::holds_alternative<K::AddChannel>(v) || std::holds_alternative<K::AddCategory>(v)) return 4;
    return 0;
}

// The words the controls of those rows draw as their labels, and the header's labels. (The call
// buttons' glyphs are left out: the same glyphs mark people in the sidebar.)
bool is_control_label(std::string_view text) {
    static constexpr std::string_view kLabels[] = {
        "Mute", "Unmute", "Deafen", "Undeafen", "Audio only", "Share", "Unshare", "Share screen",
        "Stop sharing", "Expand", "Collapse", "Leave", "\xE2\x98\xB0", "\xF0\x9F\x93\xB9 Call", "\xE2\x97\x8F In call"};  // the header's
    for (const std::string_view label : kLabels) {
        if (text == label) return true;
    }
    return text.starts_with("\xF0\x9F\x91\xA5 ");  // the people pill's count
}

// Whether the target takes a click at its middle: the later of two targets takes the click, so
// one lying under a panel drawn after it does not.
bool on_top(const std::vector<HitTarget>& targets, std::size_t index) {
    const Rect& r = targets[index].rect;
    const welm_ui::Point middle{(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
    for (std::size_t later = targets.size(); later-- > index + 1;) {
        if (targets[later].rect.contains(middle)) return false;
    }
    return true;
}

bool same_row(const Rect& a, const Rect& b) {
    return std::abs(a.top - b.top) < kSlack && std::abs(a.bottom - b.bottom) < kSlack;
}

// The collisions of one frame: sibling controls of one row that overlap, and controls' labels
// that do not fit inside a control.
std::vector<std::string> collisions(const ChatApp& app, const std::vector<DrawnTextRecord::Text>& texts) {
    std::vector<std::string> found;
    const std::vector<HitTarget>& targets = app.popups.hit_targets;
    std::vector<int> group(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        group[i] = on_top(targets, i) ? control_group(targets[i].target) : 0;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (group[i] == 0) continue;
        for (std::size_t j = i + 1; j < targets.size(); ++j) {
            const Rect& a = targets[i].rect;
            const Rect& b = targets[j].rect;
            if (group[j] != group[i] || !same_row(a, b) || !overlap(a, b)) continue;
            found.push_back(ui_target_debug(targets[i].target) + " " + describe(a) + " overlaps " +
                            ui_target_debug(targets[j].target) + " " + describe(b));
        }
    }
    for (const DrawnTextRecord::Text& text : texts) {
        if (!is_control_label(text.text)) continue;
        const double middle = (text.box.top + text.box.bottom) / 2.0;
        bool held = false;
        for (std::size_t i = 0; i < targets.size() && !held; ++i) {
            const Rect& r = targets[i].rect;
            held = control_group(targets[i].target) != 0 && middle >= r.top && middle <= r.bottom &&
                   text.box.left >= r.left - kSlack && text.box.right <= r.right + kSlack;
        }
        if (!held) found.push_back("the label \"" + text.text + "\" " + describe(text.box) + " fits no control");
    }
    return found;
}

struct Look {
    const char* name;
    welm_ui::Theme theme;
};

// One scene per test, so that the suite runs them side by side.
class SceneGeometry : public ::testing::TestWithParam<std::string_view> {};

TEST_P(SceneGeometry, ControlsKeepApartAndHoldTheirLabels) {
    const std::string_view scene = GetParam();
    const Look looks[] = {{"dark", welm_ui::Theme::dark()},
                          {"light", welm_ui::Theme::light()},
                          {"high-contrast", welm_ui::Theme::high_contrast()}};
    const welm_ui::launch::WindowSize sizes[] = {{1280, 800}, {800, 600}, {480, 800}};
    const float scales[] = {1.0f, 1.5f, 2.0f};
    for (const Look& look : looks) {
        for (const welm_ui::launch::WindowSize size : sizes) {
            for (const float scale : scales) {
                DrawnTextRecord record;
                const ShotFrame frame = paint_shot(scene, size, look.theme.with_text_scale(scale));
                for (const std::string& collision : collisions(frame.app, record.texts())) {
                    ADD_FAILURE() << scene << " " << look.name << " " << size.width << "x" << size.height << " x"
                                  << scale << ": " << collision;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScene, SceneGeometry, ::testing::ValuesIn(shot_scene_names()),
                         [](const ::testing::TestParamInfo<std::string_view>& scene) {
                             std::string name(scene.param);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace chat
