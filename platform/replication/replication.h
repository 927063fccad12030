// Replication of the application's document (and the blobs it names) with trusted copies.
//
// A copy replicates when its data directory holds a "peers" file (peers.h). It then keeps an
// identity ("sync-key", kept_identity.h) and a UDP port ("sync-port", port.h) there, listens on
// that port (IPv6 and IPv4) under the protocol "welm-chat-sync/0", and keeps one connection to
// every listed copy that can be reached: each side dials the peers it has no connection with,
// backing off while a peer cannot be reached, and when both dialled at once the connection
// dialled by the copy with the smaller id is kept. A copy that is not listed is refused during the
// handshake, before any byte of the document is read or sent.
//
// The peers file is watched: a line added is dialled at once, and a line removed closes that
// peer's connection at once and serves it nothing more.
//
// Trust. The document signs every change it commits with the copy's sync key (signatures.h).
// Every change a peer sends must carry a valid signature, unless it is one of the fixed changes
// of `ChangeRules`, and must pass the rules' judge (which binds authors to keys). A message with
// one change that fails is refused as a whole before any of it is applied: one line is logged
// and the peer is disconnected.
//
// Threads. What carries the records is a transport (transport.h; QUIC unless Options::transport
// names another), whose work runs on threads of its own; the document is touched on the UI thread
// only, between frames: `before_frame` applies the sync messages that arrived (the application's
// next sync shows them, and the store saves them as it saves local changes), and `after_frame`
// answers them and sends what changed, so every local change (an action's commit, a draft or
// seed write) goes out at the end of the frame that made it. The sync protocol is the document
// library's (automerge_doc/sync.h), one state per peer and link.
//
// Blobs. The blob store asks for a blob it lacks (ostra RemoteBlobs): every connected peer is
// asked for it on the connection's control stream and the first answer that hashes to its id is
// stored; while asked it is "being fetched", and "unavailable" once every peer said no, or none
// is connected. A peer's request is served only when the peer is listed, the blob store has the
// blob and an attachment record of the document names it on a message whose author is not the
// asking peer's user (may_serve_blob): a peer cannot obtain a blob by naming it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "ostra/blobstore.h"
#include "peer_endpoint/kept_signer.h"
#include "result/result.h"
#include "replication/status.h"

namespace replication {

class Transport;
struct TransportContext;
// Starts what carries the records (transport.h).
using TransportFactory = std::function<welm::Expected<std::unique_ptr<Transport>, std::string>(
    const TransportContext&)>;

// Judges the signed changes of one received message, in the order they would apply: why one may
// not be taken from the key that signed it (none: it may). It may keep what earlier changes of
// the message did.
using ChangeJudge = std::function<std::optional<std::string>(const automerge_doc::Change&,
                                                             const peer_endpoint::SigningKey&)>;

// What a copy takes from its peers besides changes with a valid signature record (signatures.h).
struct ChangeRules {
    // Unsigned changes taken all the same: the fixed changes every copy starts from.
    std::vector<automerge_doc::ChangeHash> unsigned_allowed;
    // A judge for each received message, made from the document as it stands; empty: every
    // validly signed change is taken.
    std::function<ChangeJudge(const automerge_doc::Document&)> judge;
};

struct Options {
    std::filesystem::path data_dir;
    // The value of WELM_SYNC_PORT, when set (port.h).
    std::optional<std::string> port_override;
    // One line per event worth telling (connections, refusals, errors); called from any thread.
    // Empty: standard error. Keys are never logged.
    std::function<void(const std::string&)> log;
    // Asks the UI thread for a frame soon (something arrived); called from any thread.
    std::function<void()> wake;
    // Waits between attempts to reach a peer, doubling from the first to the last.
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds last_retry{30000};
    // A peer that sends no hello in this time after connecting is dropped.
    std::chrono::milliseconds hello_timeout{10000};
    // A connection that hears nothing for this long is gone (idle connections are kept alive).
    std::chrono::milliseconds idle_timeout{30000};
    // The time of a frame that before_frame may spend applying peers' sync messages: once it is
    // spent, the rest wait for the next frame (and a frame is asked for). At least one message is
    // applied each frame.
    std::chrono::microseconds apply_slice{8000};
    // A blob asked for and not answered in this time counts as unavailable.
    std::chrono::milliseconds blob_timeout{60000};
    // Where blobs are served from and stored; none: the process-wide store, which then also asks
    // this replication for the blobs it lacks.
    std::shared_ptr<ostra::BlobStore> blobs;
    // The user a listed peer writes as, when it is known; none: every author counts as another
    // than the peer's. Called on the UI thread.
    std::function<std::optional<std::string>(const std::string& peer)> peer_user;
    // Tells the user a short notice about a peer (its change was refused); called from any
    // thread. Empty: nobody is told beyond the log.
    std::function<void(const std::string&)> notice;
    // The peers file is read again once its changes have paused this long.
    std::chrono::milliseconds peers_settle{100};
    ChangeRules rules;
    // What carries the records; empty: QUIC (the settings above that speak of connections,
    // ports and blob requests are its own).
    TransportFactory transport;
};

// What went over the connections since the start (for measurements and tests).
struct Traffic {
    std::uint64_t sync_messages_sent = 0;
    std::uint64_t sync_bytes_sent = 0;
    std::uint64_t sync_messages_received = 0;
    std::uint64_t sync_bytes_received = 0;
    // What crossed the network for them (the transport's framing, encryption and repeats
    // included); 0 where the transport cannot tell.
    std::uint64_t wire_bytes_sent = 0;
    std::uint64_t wire_bytes_received = 0;
};

// The blobs the document's attachment records name ("messages"/<channel>/[i]/"attachment"/
// "blob", in lower case), each with the authors of the messages that carry it.
using AttachedBlobs = std::map<std::string, std::set<std::string>>;
AttachedBlobs attached_blobs(const automerge_doc::Document& doc);

// The one rule by which a blob goes to a peer that asks for it: an attachment record names it,
// on a message written by another author than `asking_user` (none: not known).
bool may_serve_blob(const AttachedBlobs& attached, const std::string& id,
                    const std::optional<std::string>& asking_user);

class Replication {
  public:
    // Starts replicating for the data directory of `options`: none when it has no peers file
    // (nothing is opened or made then). Errors say why it cannot start.
    static welm::Expected<std::unique_ptr<Replication>, std::string> start(Options options);

    Replication(const Replication&) = delete;
    Replication& operator=(const Replication&) = delete;
    // Ends every connection and the network work.
    ~Replication();

    // UI thread, before the application's sync: applies what peers sent, for at most about
    // Options::apply_slice.
    void before_frame(automerge_doc::Document& doc);
    // UI thread, after the frame: sends what the document gained and what the peers wait for.
    void after_frame(automerge_doc::Document& doc);

    const std::string& id() const;
    // This copy's sync ticket.
    std::string ticket() const;
    // The ids of the peers with a connection, as the UI thread knows them.
    std::vector<std::string> connected_peers() const;
    // Every peer the peers file lists now, in id order, with its connection as the UI thread
    // knows it.
    std::vector<PeerStatus> peer_status() const;
    // Logs `line` and tells the user `notice` (Options::notice): a peer's change was refused.
    // UI thread.
    void refused(const std::string& line, const std::string& notice);
    Traffic traffic() const;
    // Asks the peers for a blob the store lacks, as the store does on its own (ostra RemoteBlobs).
    ostra::BlobState want_blob(const std::string& id);

    struct State;

  private:
    explicit Replication(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The sync ticket of the copy whose data directory is `data_dir` (its kept identity and port,
// made when missing, and the machine's addresses), without starting anything.
welm::Expected<std::string, std::string> sync_ticket_for(
    const std::filesystem::path& data_dir, const std::optional<std::string>& port_override);

}  // namespace replication
