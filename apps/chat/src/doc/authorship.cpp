#include "doc/authorship.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "hex/hex.h"

namespace chat {

namespace {

using automerge_doc::Action;
using automerge_doc::Change;
using automerge_doc::ChangeOp;
using automerge_doc::ElemKey;
using automerge_doc::ObjPlace;
using automerge_doc::OpId;

// Deeper than any record of the layout: a path longer than this is not followed further.
constexpr std::size_t kMaxDepth = 12;

bool is_make(Action action) {
    return action == Action::MakeMap || action == Action::MakeList ||
           action == Action::MakeText || action == Action::MakeTable;
}

const std::string* string_value(const ChangeOp& op) {
    if (op.action != Action::Set) return nullptr;
    return std::get_if<std::string>(&op.value);
}

// One step of the way from the root to where an op writes: the key taken (none for a list
// element) and the object reached, when it is one.
struct Step {
    std::optional<std::string> key;
    std::optional<OpId> obj;
};

class Judge {
  public:
    explicit Judge(const Document& doc) : doc_(doc) {}

    std::optional<std::string> judge(const Change& change, std::span<const std::uint8_t> key) {
        const std::string signer = welm::hex(key);
        // First what the change binds: a user record it makes or keys, so that its other writes
        // as that user are judged with the binding.
        std::map<std::string, std::string> binds;
        std::vector<std::vector<Step>> paths;
        paths.reserve(change.ops.size());
        for (std::size_t i = 0; i < change.ops.size(); ++i) {
            const ChangeOp& op = change.ops[i];
            const OpId id{change.start_op + i, change.actor};
            paths.push_back(path_of(op, id));
            const std::vector<Step>& path = paths.back();
            if (is_make(op.action)) made_[id] = ObjPlace{op.obj, key_of(op)};
            if (path.size() == 3 && path[0].key == "users" && path[1].key && path[2].key == "key") {
                if (const std::string* value = string_value(op)) binds[*path[1].key] = *value;
            }
        }
        for (const auto& [user, bound] : binds) {
            const std::string current = key_of_user(user);
            if (!current.empty() && current != bound)
                return "changes the key of " + user;
            if (bound != signer) return "binds " + user + " to another key";
        }
        for (const auto& [user, bound] : binds) keys_[user] = bound;
        for (std::size_t i = 0; i < change.ops.size(); ++i) {
            const ChangeOp& op = change.ops[i];
            for (const std::string& user : writes_as(op, paths[i])) {
                if (key_of_user(user) != signer) return "writes as " + user + ", whose key it is not";
            }
            note_written(op, paths[i]);
        }
        if (!is_member(signer)) {
            for (std::size_t i = 0; i < change.ops.size(); ++i) {
                if (writes_as(change.ops[i], paths[i]).empty())
                    return "is not a member's and writes the workspace";
            }
        }
        return std::nullopt;
    }

  private:
    static std::optional<std::string> key_of(const ChangeOp& op) {
        if (const auto* key = std::get_if<std::string>(&op.key)) return *key;
        return std::nullopt;
    }

    std::optional<ObjPlace> place(const automerge_doc::ObjId& obj) const {
        if (obj.is_root()) return std::nullopt;
        if (auto it = made_.find(*obj.id); it != made_.end()) return it->second;
        return doc_.place_of(obj);
    }

    // From the root down to what `op` writes: the objects on the way, then the op's own key or
    // element (the object it makes or names, when there is one).
    std::vector<Step> path_of(const ChangeOp& op, const OpId& id) const {
        std::vector<Step> path;
        Step last;
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            last.key = *key;
            if (is_make(op.action)) last.obj = id;
        } else if (op.insert) {
            if (is_make(op.action)) last.obj = id;
        } else if (const auto& elem = std::get<ElemKey>(op.key).elem) {
            last.obj = *elem;  // a list element that is an object has that object's id
        }
        path.push_back(std::move(last));
        automerge_doc::ObjId at = op.obj;
        while (!at.is_root() && path.size() < kMaxDepth) {
            auto where = place(at);
            if (!where) break;
            path.push_back(Step{where->key, *at.id});
            at = where->parent;
        }
        if (!at.is_root()) return {};  // an unknown object: nothing of the layout
        return {path.rbegin(), path.rend()};
    }

    std::string key_of_user(const std::string& user) {
        if (auto it = keys_.find(user); it != keys_.end()) return it->second;
        std::string key = user_key(doc_, user);
        keys_.emplace(user, key);
        return key;
    }

    bool is_member(const std::string& key) {
        if (!members_) {
            members_.emplace();
            if (auto users = get_map(doc_, ObjId::root(), "users")) {
                for (const std::string& user : doc_.keys(*users)) {
                    std::string bound = user_key(doc_, user);
                    if (!bound.empty()) members_->insert(std::move(bound));
                }
            }
        }
        if (members_->contains(key)) return true;
        for (const auto& [user, bound] : keys_) {
            if (bound == key) return true;
        }
        return false;
    }

    // A value named by an earlier change of the message, else the document's.
    std::string field(const OpId& obj, const std::string& name) const {
        if (auto it = written_.find({obj, name}); it != written_.end()) return it->second;
        return get_str(doc_, automerge_doc::ObjId{obj}, name);
    }

    void note_written(const ChangeOp& op, const std::vector<Step>& path) {
        if (const std::string* value = string_value(op); value && path.size() >= 2) {
            const Step& holder = path[path.size() - 2];
            if (holder.obj && path.back().key) written_[{*holder.obj, *path.back().key}] = *value;
        }
    }

    // The users `op` writes as (see authorship.h); empty for structure.
    std::vector<std::string> writes_as(const ChangeOp& op, const std::vector<Step>& path) const {
        if (path.size() < 2 || !path[0].key) return {};
        const std::string& collection = *path[0].key;
        const auto key_at = [&](std::size_t i) { return path.size() > i && path[i].key ? *path[i].key : std::string(); };
        if (collection == "users" || collection == "read") return {key_at(1)};
        if (collection == "drafts") {
            const std::string key = key_at(1);
            return {key.substr(0, key.find("::"))};
        }
        if (collection == "voice") {
            if (path.size() < 3) return {};
            return {key_at(2)};
        }
        if (collection != "messages" || path.size() < 3 || !path[2].obj) return {};
        // path[2] is a message (an element of a channel's list).
        const OpId& message = *path[2].obj;
        const std::string author = field(message, "author");
        std::vector<std::string> users;
        if (path.size() == 3) {
            // A new message: its author is judged when it is named.
            if (op.insert) return {};
            if (!author.empty()) users.push_back(author);
            return users;
        }
        if (path[3].key == "reactions") {
            if (path.size() == 4) return {};  // the reactions list itself
            if (path.size() == 5) {
                if (op.insert || !path[4].obj) return {};  // a new reaction: judged by its user
                const std::string user = field(*path[4].obj, "user");
                return user.empty() ? users : std::vector<std::string>{user};
            }
            const std::string user = path[4].obj ? field(*path[4].obj, "user") : std::string();
            if (!user.empty()) users.push_back(user);
            if (path.size() == 6 && path[5].key == "user") {
                if (const std::string* value = string_value(op)) users.push_back(*value);
            }
            return users;
        }
        // A pin is the channel's, not its author's: any member may set it.
        if (path.size() == 4 && path[3].key == "pinned") return {};
        if (!author.empty()) users.push_back(author);
        if (path.size() == 4 && path[3].key == "author") {
            if (const std::string* value = string_value(op)) users.push_back(*value);
        }
        return users;
    }

    const Document& doc_;
    std::map<OpId, ObjPlace> made_;                       // objects made by earlier changes
    std::map<std::pair<OpId, std::string>, std::string> written_;  // their string fields
    std::map<std::string, std::string> keys_;              // user -> bound key, as judged so far
    std::optional<std::set<std::string>> members_;        // keys bound in the document
};

}  // namespace

AuthorJudge author_judge(const Document& doc) {
    auto judge = std::make_shared<Judge>(doc);
    return [judge](const Change& change, std::span<const std::uint8_t> key) {
        return judge->judge(change, key);
    };
}

std::string user_key(const Document& doc, std::string_view user) {
    auto users = get_map(doc, ObjId::root(), "users");
    if (!users) return {};
    auto record = get_map(doc, *users, user);
    if (!record) return {};
    return get_str(doc, *record, "key");
}

}  // namespace chat
