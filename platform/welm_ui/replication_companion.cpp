/*
 * Runs replication as the document store's companion and builds the factory that starts one per
 * data directory. The factory sets up change signing from the directory's key. It then starts
 * Replication with the shared change rules, an optional port override from the environment, the
 * wake callback and a notice poster. The companion passes each frame to Replication and publishes
 * peer status after it. It reports id, ticket, peers and traffic as one JSON object. While it
 * lives, each committed change calls wake.
 */
#include "welm_ui/replication_companion.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "json_records/writer.h"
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
void write_listed(json_records::Writer& w, const std::vector<PeerStatus>& peers) {
    w.begin_array();
    for (const PeerStatus& peer : peers) {
        w.begin_object();
        w.key("id");
        w.string(peer.id);
        w.key("state");
        w.string(link_name(peer.link));
        w.key("last_seen");
        w.i64(peer.last_seen);
        w.end_object();
    }
    w.end_array();
}

class ReplicationCompanion final : public StoreCompanion {
  public:
    ReplicationCompanion(std::unique_ptr<Replication> replication, std::function<void()> wake)
        : replication_(std::move(replication)) {
        // Each committed dispatch calls wake so the next after_frame sends the change soon; an
        // empty wake is tolerated.
        welm_actions::set_replication_listener(
            [wake = std::move(wake)](const welm_actions::CommittedChange&) {
                if (wake) wake();
            });
    }
    // The listener is cleared first so commits stop calling wake, then replication is destroyed,
    // and only then does end_status run.
    ~ReplicationCompanion() override {
        welm_actions::set_replication_listener({});
        replication_.reset();
        end_status();
    }

    void before_frame(automerge_doc::Document& doc) override { replication_->before_frame(doc); }
    void after_frame(automerge_doc::Document& doc) override {
        replication_->after_frame(doc);
        // Published after the frame's sync work, so readers see the state that frame left.
        publish_peers(replication_->peer_status());
    }

    std::string status() const override {
        const Traffic traffic = replication_->traffic();
        std::string out;
        json_records::Writer w(out);
        w.begin_object();
        w.key("id");
        w.string(replication_->id());
        w.key("ticket");
        w.string(replication_->ticket());
        w.key("peers");
        w.begin_array();
        for (const std::string& peer : replication_->connected_peers()) w.string(peer);
        w.end_array();
        w.key("listed");
        write_listed(w, replication_->peer_status());
        // Traffic counters follow the peer lists as unsigned values, in this fixed key order.
        const std::pair<const char*, std::uint64_t> counts[] = {
            {"sync_messages_sent", traffic.sync_messages_sent},
            {"sync_bytes_sent", traffic.sync_bytes_sent},
            {"sync_messages_received", traffic.sync_messages_received},
            {"sync_bytes_received", traffic.sync_bytes_received},
        };
        for (const auto& [name, count] : counts) {
            w.key(name);
            w.u64(count);
        }
        w.end_object();
        return out;
    }

  private:
    std::unique_ptr<Replication> replication_;
};

// A function-local static, built on first use; each factory call copies it into Options, so
// set_change_rules affects only companions started afterwards.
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
        // Signing does not depend on replication: a key that cannot be opened is only reported,
        // and startup goes on unsigned.
        if (auto signer = peer_endpoint::KeptSigner::open(data_dir / kIdentityKeyFile)) {
            sign_changes(doc, *signer);
        } else {
            std::fprintf(stderr, "welm_ui: sync: changes cannot be signed: %s\n",
                         signer.error().message.c_str());
        }
        Options options;
        options.data_dir = data_dir;
        options.rules = change_rules();
        // An unset variable leaves the option at its default.
        if (const char* port = std::getenv(std::string(kPortVariable).c_str()))
            options.port_override = port;
        options.wake = wake;
        options.notice = [](const std::string& text) { post_notice(text); };
        auto started = Replication::start(std::move(options));
        if (!started) {
            std::fprintf(stderr, "welm_ui: sync: cannot start: %s\n", started.error().c_str());
            return nullptr;
        }
        // A successful start with no replication means there is nothing to replicate here; the
        // store runs alone and nothing is printed.
        if (!*started) return nullptr;
        return std::make_unique<ReplicationCompanion>(std::move(*started), wake);
    };
}

}  // namespace welm_ui
