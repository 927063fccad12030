#include "replication/replication.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "automerge_doc/sync.h"
#include "peer_endpoint/kept_identity.h"
#include "replication/quic_transport.h"
#include "replication/signature_checks.h"
#include "replication/signatures.h"
#include "replication/transport.h"
#include "replication/watch.h"

namespace replication {

namespace {

using automerge_doc::ChangeHash;
using automerge_doc::Document;

// Events taken from the connections in one frame; the rest wait for the next.
constexpr int kMaxEventsPerFrame = 256;

char lower(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool hex_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<std::string> blob_id_of(const automerge_doc::ValueRef& value) {
    if (!value.is(automerge_doc::ScalarType::Str) || value.bytes.size() != kBlobIdDigits ||
        !hex_digits(value.bytes))
        return std::nullopt;
    std::string id(value.bytes);
    std::transform(id.begin(), id.end(), id.begin(), lower);
    return id;
}

std::optional<automerge_doc::ObjHandle> object_of(const automerge_doc::ValueRef& value,
                                                  automerge_doc::ObjType type) {
    if (value.kind != automerge_doc::ValueRef::Kind::Object || value.object.type != type)
        return std::nullopt;
    return value.object;
}

}  // namespace

std::string short_id(const std::string& id) {
    return id.substr(0, 12);
}

AttachedBlobs attached_blobs(const Document& doc) {
    using automerge_doc::ObjType;
    using automerge_doc::ValueRef;
    AttachedBlobs attached;
    std::optional<automerge_doc::ObjHandle> messages;
    doc.for_each_field(Document::root_handle(), [&](std::string_view key, const ValueRef& value) {
        if (key == "messages") messages = object_of(value, ObjType::Map);
    });
    if (!messages) return attached;
    std::vector<automerge_doc::ObjHandle> lists;
    doc.for_each_field(*messages, [&](std::string_view, const ValueRef& value) {
        if (auto list = object_of(value, ObjType::List)) lists.push_back(*list);
    });
    for (const automerge_doc::ObjHandle& list : lists) {
        std::vector<automerge_doc::ObjHandle> records;
        doc.for_each_element(list, [&](const ValueRef& value) {
            if (auto record = object_of(value, ObjType::Map)) records.push_back(*record);
        });
        for (const automerge_doc::ObjHandle& record : records) {
            std::string author;
            std::optional<automerge_doc::ObjHandle> attachment;
            doc.for_each_field(record, [&](std::string_view key, const ValueRef& value) {
                if (key == "author" && value.is(automerge_doc::ScalarType::Str)) {
                    author = std::string(value.bytes);
                } else if (key == "attachment") {
                    attachment = object_of(value, ObjType::Map);
                }
            });
            if (!attachment) continue;
            std::optional<std::string> blob;
            doc.for_each_field(*attachment, [&](std::string_view key, const ValueRef& value) {
                if (key == "blob") blob = blob_id_of(value);
            });
            if (blob) attached[*blob].insert(std::move(author));
        }
    }
    return attached;
}

bool may_serve_blob(const AttachedBlobs& attached, const std::string& id,
                    const std::optional<std::string>& asking_user) {
    const auto it = attached.find(id);
    if (it == attached.end()) return false;
    if (!asking_user) return true;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& author) { return author != *asking_user; });
}

struct Replication::State {
    Options options;
    std::string id;
    std::string ticket;
    // Options::log, one line at a time; any thread.
    std::function<void(const std::string&)> log_line;
    std::unique_ptr<Transport> transport;
    std::unique_ptr<FileWatch> peers_watch;
    // When each peer was last heard from (seconds since the epoch); UI thread.
    std::map<std::string, std::int64_t> last_seen;

    struct Peer {
        std::uint64_t session = 0;
        automerge_doc::SyncState sync;
        std::shared_ptr<Link> link;
        bool pending = true;  // a message may be due
        // The side that dialled speaks first; the other answers, so that the opening messages do
        // not cross (crossing, both would ask for everything and be sent it twice).
        bool may_speak = true;
    };
    std::map<std::string, Peer> peers;
    // What the last connection with a peer established, to resume from.
    std::map<std::string, automerge_doc::Bytes> resume;
    std::vector<ChangeHash> sent_heads;
    bool heads_known = false;

    // The blobs the document's attachment records name, as of `attached_at`.
    AttachedBlobs attached;
    std::vector<ChangeHash> attached_at;
    bool attached_known = false;

    std::optional<peer_endpoint::KeptSigner> signer;
    Document* signing = nullptr;  // the document set to sign with `signer`

    // The document signs what it commits from the first frame on.
    void sign(Document& doc) {
        if (signing == &doc || !signer) return;
        sign_changes(doc, *signer);
        signing = &doc;
    }

    // Verifies the signatures of received changes beside the UI thread.
    SignatureChecks checks{SignatureChecks::helpers_for_this_machine()};

    static welm::Unexpected<automerge_doc::Error> refusal(const ChangeHash& hash,
                                                          const std::string& why) {
        return welm::unexpected(
            automerge_doc::Error{"change " + key_id(hash).substr(0, 12) + " " + why});
    }

    // Whether a change received from a peer may be taken: signed (or one of the fixed unsigned
    // changes), and, when the rules judge, by a key that may write what it writes. Its signature
    // is verified by `checks`, whose `settle` ends the message's checks before anything applies.
    automerge_doc::Result<void> check_received(const automerge_doc::ReceivedChange& received,
                                               const ChangeJudge& judge) {
        const std::optional<ClaimedSignature> claimed =
            read_signature_record(received.contents, received.change.extra.size());
        if (!claimed) {
            const auto& allowed = options.rules.unsigned_allowed;  // sorted
            if (std::binary_search(allowed.begin(), allowed.end(), received.hash)) return {};
            return refusal(received.hash, "is not signed");
        }
        if (judge) {
            if (auto why = judge(received.change, claimed->key))
                return refusal(received.hash,
                               "signed by " + key_id(claimed->key).substr(0, 8) + " " + *why);
        }
        checks.add(received.hash, received.contents, *claimed);
        return {};
    }

    automerge_doc::Result<void> settle_received() {
        if (auto forged = checks.settle())
            return refusal(*forged, "has a signature that does not verify");
        return {};
    }

    void log(const std::string& line) const { log_line(line); }

    void wake() const {
        if (options.wake) options.wake();
    }

    void notice(const std::string& text) const {
        if (options.notice) options.notice(text);
    }

    // The peers file as it reads now becomes the listed peers (watch thread, or start).

    void reread_peers() {
        const std::filesystem::path file = options.data_dir / kPeersFile;
        auto peers = read_peers_file(options.data_dir, id);
        if (!peers) {
            log("sync: " + file.string() + ": " + peers.error() + "; the peers stay as they were");
            return;
        }
        std::vector<PeerTicket> listed;
        if (*peers) {
            for (const PeersProblem& problem : (*peers)->problems)
                log("sync: " + file.string() + " line " + std::to_string(problem.line) + ": " +
                    problem.message);
            listed = std::move((*peers)->peers);
        }
        const std::size_t count = listed.size();
        transport->relist(std::move(listed));
        log("sync: the peers file now lists " + std::to_string(count) + " peer(s)");
    }

    static std::int64_t now_seconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void drop(const std::string& peer) {
        auto it = peers.find(peer);
        if (it == peers.end()) return;
        it->second.link->close();
        peers.erase(it);
    }

    // Whether the listed `peer` may have the blob `id` (may_serve_blob).
    bool serves_blob(Document& doc, const std::string& peer, const std::string& id) {
        if (!transport->lists(peer)) return false;
        std::vector<ChangeHash> heads = doc.heads();
        if (!attached_known || heads != attached_at) {
            attached = attached_blobs(doc);
            attached_at = std::move(heads);
            attached_known = true;
        }
        std::optional<std::string> user;
        if (options.peer_user) user = options.peer_user(peer);
        return may_serve_blob(attached, id, user);
    }
};

Replication::Replication(std::unique_ptr<State> state) : state_(std::move(state)) {}

Replication::~Replication() {
    State& s = *state_;
    s.peers_watch.reset();
    s.transport->stop();
    s.peers.clear();
    s.transport.reset();
}

welm::Expected<std::unique_ptr<Replication>, std::string> Replication::start(Options options) {
    std::error_code ec;
    if (!std::filesystem::exists(options.data_dir / kPeersFile, ec))
        return std::unique_ptr<Replication>();
    auto state = std::make_unique<State>();
    state->options = options;
    std::sort(state->options.rules.unsigned_allowed.begin(),
              state->options.rules.unsigned_allowed.end());
    // One line at a time, from whichever thread tells it.
    auto log_mutex = std::make_shared<std::mutex>();
    state->log_line = [log_mutex, log = options.log](const std::string& line) {
        std::lock_guard lock(*log_mutex);
        if (log) {
            log(line);
        } else {
            std::fprintf(stderr, "welm_ui: %s\n", line.c_str());
        }
    };

    auto id = peer_endpoint::kept_identity_id(options.data_dir / kIdentityKeyFile);
    if (!id) return welm::unexpected(id.error().message);
    state->id = *id;
    auto signer = peer_endpoint::KeptSigner::open(options.data_dir / kIdentityKeyFile);
    if (!signer) return welm::unexpected(signer.error().message);
    state->signer = std::move(*signer);
    auto peers = read_peers_file(options.data_dir, *id);
    if (!peers) return welm::unexpected(peers.error());
    if (!*peers) return std::unique_ptr<Replication>();
    for (const PeersProblem& problem : (*peers)->problems) {
        state->log("sync: " + (options.data_dir / kPeersFile).string() + " line " +
                   std::to_string(problem.line) + ": " + problem.message);
    }
    const TransportContext context{options, *id, state->log_line};
    auto transport = options.transport ? options.transport(context) : start_quic_transport(context);
    if (!transport) return welm::unexpected(transport.error());
    state->transport = std::move(*transport);
    state->ticket = state->transport->ticket();
    const std::size_t trusted_count = (*peers)->peers.size();
    state->transport->relist(std::move((*peers)->peers));
    State* watched = state.get();
    auto watch = FileWatch::start(options.data_dir, std::string(kPeersFile), options.peers_settle,
                                  [watched] { watched->reread_peers(); });
    if (watch) {
        state->peers_watch = std::move(*watch);
    } else {
        state->log("sync: " + watch.error() + "; changes to the peers file need a restart");
    }
    state->log("sync: replicating as " + state->id + " with " + std::to_string(trusted_count) +
               " trusted peer(s)");
    return std::unique_ptr<Replication>(new Replication(std::move(state)));
}

void Replication::before_frame(Document& doc) {
    State& s = *state_;
    s.sign(doc);
    const auto start = std::chrono::steady_clock::now();
    bool spent = true;     // the frame's events or time ran out before the queue did
    bool applied = false;  // a sync message was applied
    for (int i = 0; i < kMaxEventsPerFrame; ++i) {
        if (applied && std::chrono::steady_clock::now() - start >= s.options.apply_slice) break;
        std::optional<Inbound> event = s.transport->next();
        if (!event) {
            spent = false;
            break;
        }
        auto it = s.peers.find(event->peer);
        const bool current = it != s.peers.end() && it->second.session == event->session;
        if (event->kind != Inbound::Kind::BlobWanted) s.last_seen[event->peer] = State::now_seconds();
        switch (event->kind) {
            case Inbound::Kind::Opened: {
                // Two connections opened at once are handed over from two network threads, so
                // the news of the one that lost may arrive after that of the one that replaced
                // it: by then the loser is marked ended, and taking it would leave this peer
                // without a connection while the network holds a live one.
                if (!event->link || event->link->ended()) break;
                State::Peer peer;
                peer.session = event->session;
                peer.sync = automerge_doc::init_sync_state();
                if (auto kept = s.resume.find(event->peer); kept != s.resume.end()) {
                    if (auto resumed = automerge_doc::decode_sync_state(kept->second))
                        peer.sync = std::move(*resumed);
                }
                peer.link = std::move(event->link);
                peer.may_speak = peer.link->opened_here();
                peer.pending = peer.may_speak;
                s.peers[event->peer] = std::move(peer);
                break;
            }
            case Inbound::Kind::Closed:
                if (current) {
                    s.resume[event->peer] = automerge_doc::encode_sync_state(it->second.sync);
                    s.peers.erase(it);
                }
                break;
            case Inbound::Kind::Message: {
                if (!current) break;
                // Every change of the message is checked before any is applied.
                const ChangeJudge judge = s.options.rules.judge ? s.options.rules.judge(doc)
                                                                : ChangeJudge{};
                doc.set_received_check(
                    [&](const automerge_doc::ReceivedChange& received) {
                        return s.check_received(received, judge);
                    },
                    [&] { return s.settle_received(); });
                applied = true;
                auto received =
                    automerge_doc::receive_sync_message(doc, it->second.sync, event->bytes);
                doc.set_received_check({});
                // (Checks queued before a refusal are let go.)
                (void)s.checks.settle();
                if (!received) {
                    refused("sync: refused a message from " + short_id(event->peer) + ": " +
                                received.error().message + "; disconnected",
                            "A change from " + short_id(event->peer) + " was refused");
                    s.resume.erase(event->peer);
                    s.drop(event->peer);
                    break;
                }
                it->second.pending = true;
                it->second.may_speak = true;
                break;
            }
            case Inbound::Kind::BlobWanted: {
                if (!current) break;
                const bool serve = s.serves_blob(doc, event->peer, event->blob);
                (void)it->second.link->send(Outbound{
                    serve ? Outbound::Kind::Serve : Outbound::Kind::Refuse, {}, event->blob});
                break;
            }
        }
    }
    // A peer the peers file no longer lists is served nothing more.
    for (auto it = s.peers.begin(); it != s.peers.end();) {
        const std::string peer = (it++)->first;
        if (!s.transport->lists(peer)) {
            s.resume.erase(peer);
            s.drop(peer);
        }
    }
    // What is left waits for a frame that is asked for now: the connections hand nothing more
    // over (and so wake nobody) while the queue is full.
    if (spent) s.wake();
}

void Replication::after_frame(Document& doc) {
    State& s = *state_;
    s.sign(doc);
    if (s.peers.empty()) return;
    std::vector<ChangeHash> heads = doc.heads();
    if (!s.heads_known || heads != s.sent_heads) {
        for (auto& [id, peer] : s.peers) peer.pending = true;
        s.sent_heads = std::move(heads);
        s.heads_known = true;
    }
    std::vector<std::string> lagging;
    for (auto& [id, peer] : s.peers) {
        if (!peer.pending || !peer.may_speak) continue;
        peer.pending = false;
        std::optional<automerge_doc::Bytes> message =
            automerge_doc::generate_sync_message(doc, peer.sync);
        if (!message) continue;
        switch (peer.link->send(Outbound{Outbound::Kind::Sync, std::move(*message), {}})) {
            case Link::Sent::Sent:
                break;
            case Link::Sent::Full:
                lagging.push_back(id);
                break;
            case Link::Sent::Closed:
                break;  // its Closed event is on the way
        }
    }
    // A peer that does not take what is sent to it starts over on a new connection.
    for (const std::string& id : lagging) {
        s.log("sync: " + short_id(id) + " does not keep up; disconnected");
        s.drop(id);
    }
}

const std::string& Replication::id() const {
    return state_->id;
}

std::string Replication::ticket() const {
    return state_->ticket;
}

std::vector<std::string> Replication::connected_peers() const {
    std::vector<std::string> ids;
    for (const auto& [id, peer] : state_->peers) ids.push_back(id);
    return ids;
}

std::vector<PeerStatus> Replication::peer_status() const {
    const State& s = *state_;
    std::vector<PeerStatus> status;
    for (const std::string& id : s.transport->listed()) {
        PeerStatus peer;
        peer.id = id;
        if (auto seen = s.last_seen.find(id); seen != s.last_seen.end()) peer.last_seen = seen->second;
        if (s.peers.count(id) != 0) {
            peer.link = PeerLink::Connected;
        } else {
            peer.link = peer.last_seen != 0 ? PeerLink::Away : PeerLink::Connecting;
        }
        status.push_back(std::move(peer));
    }
    return status;
}

void Replication::refused(const std::string& line, const std::string& notice) {
    state_->log(line);
    state_->notice(notice);
}

Traffic Replication::traffic() const {
    return state_->transport->traffic();
}

ostra::BlobState Replication::want_blob(const std::string& id) {
    return state_->transport->want_blob(id);
}

}  // namespace replication
