#include "welm_ui/replication_companion.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "replication/peers.h"
#include "replication/port.h"
#include "replication/replication.h"
#include "replication/signatures.h"
#include "replication/status.h"
#include "welm_actions/executor.h"

namespace welm_ui {

using namespace ::replication;

namespace {

// Each listed peer: {"id", "state": "connected"|"connecting"|"away", "last_seen": seconds since
// the epoch, 0 when never}.
nlohmann::json listed_json(const std::vector<PeerStatus>& peers) {
    nlohmann::json list = nlohmann::json::array();
    for (const PeerStatus& peer : peers)
        list.push_back({{"id", peer.id}, {"state", link_name(peer.link)}, {"last_seen", peer.last_seen}});
    return list;
}

class ReplicationCompanion final : public StoreCompanion {
  public:
    ReplicationCompanion(std::unique_ptr<Replication> replication, std::function<void()> wake)
        : replication_(std::move(replication)) {
        welm_actions::set_replication_listener(
            [wake = std::move(wake)](const welm_actions::CommittedChange&) {
                if (wake) wake();
            });
    }
    ~ReplicationCompanion() override {
        welm_actions::set_replication_listener({});
        replication_.reset();
        end_status();
    }

    void before_frame(automerge_doc::Document& doc) override { replication_->before_frame(doc); }
    void after_frame(automerge_doc::Document& doc) override {
        replication_->after_frame(doc);
        publish_peers(replication_->peer_status());
    }

    std::string status() const override {
        const Traffic traffic = replication_->traffic();
        nlohmann::json json = {
            {"id", replication_->id()},
            {"ticket", replication_->ticket()},
            {"peers", replication_->connected_peers()},
            {"listed", listed_json(replication_->peer_status())},
            {"sync_messages_sent", traffic.sync_messages_sent},
            {"sync_bytes_sent", traffic.sync_bytes_sent},
            {"sync_messages_received", traffic.sync_messages_received},
            {"sync_bytes_received", traffic.sync_bytes_received},
        };
        return json.dump();
    }

  private:
    std::unique_ptr<Replication> replication_;
};

ChangeRules& change_rules() {
    static ChangeRules rules;
    return rules;
}

}  // namespace

void set_change_rules(ChangeRules rules) {
    change_rules() = std::move(rules);
}

CompanionFactory replicating_companion(std::function<void()> wake) {
    return [wake = std::move(wake)](const std::filesystem::path& data_dir,
                                    automerge_doc::Document& doc) -> std::unique_ptr<StoreCompanion> {
        if (auto signer = peer_endpoint::KeptSigner::open(data_dir / kIdentityKeyFile)) {
            sign_changes(doc, *signer);
        } else {
            std::fprintf(stderr, "welm_ui: sync: changes cannot be signed: %s\n",
                         signer.error().message.c_str());
        }
        Options options;
        options.data_dir = data_dir;
        options.rules = change_rules();
        if (const char* port = std::getenv(std::string(kPortVariable).c_str()))
            options.port_override = port;
        options.wake = wake;
        options.notice = [](const std::string& text) { post_notice(text); };
        auto started = Replication::start(std::move(options));
        if (!started) {
            std::fprintf(stderr, "welm_ui: sync: cannot start: %s\n", started.error().c_str());
            return nullptr;
        }
        if (!*started) return nullptr;
        return std::make_unique<ReplicationCompanion>(std::move(*started), wake);
    };
}

}  // namespace welm_ui
