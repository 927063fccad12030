// The seam between replication and what carries its records to the peers.
//
// Above it, replication speaks of peers (by id), links and records: a link is one connection
// with a listed peer, over which sync messages and blob answers go out in order, and from which
// events come in through one queue that the UI thread takes from between frames. Below it, a
// transport finds the listed peers, keeps one link with each that can be reached, refuses every
// copy it does not list, fetches the blobs the store asks for and counts the traffic. QUIC is one
// transport (quic_transport.h); one in memory serves tests (memory_transport.h). Another
// (a relay, a WebSocket) would be one more implementation of `Transport`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostra/blobstore.h"
#include "replication/peers.h"
#include "replication/replication.h"

namespace replication {

using Bytes = std::vector<std::uint8_t>;

// A record for one peer.
struct Outbound {
    enum class Kind { Sync, Serve, Refuse };
    Kind kind = Kind::Sync;
    Bytes bytes;       // Sync: one message of the document sync protocol
    std::string blob;  // Serve, Refuse: the blob id the peer asked for
};

// One connection with a listed peer.
class Link {
  public:
    virtual ~Link() = default;
    // Whether this copy opened it: the side that opened speaks first.
    virtual bool opened_here() const = 0;
    // Whether it ended (its Closed event is then on the way, or came).
    virtual bool ended() const = 0;
    enum class Sent { Sent, Full, Closed };
    // Queues a record for the peer, in order; Full while the peer does not take what was sent.
    virtual Sent send(Outbound record) = 0;
    // Ends the link (any thread); its Closed event follows.
    virtual void close() = 0;
};

// What came from the links, in the order each link delivered it.
struct Inbound {
    enum class Kind { Opened, Closed, Message, BlobWanted };
    Kind kind = Kind::Message;
    std::string peer;
    std::uint64_t session = 0;   // the link's number, distinct for every link of this copy
    Bytes bytes;                 // Message: one sync message
    std::string blob;            // BlobWanted: the blob id
    std::shared_ptr<Link> link;  // Opened
};

// What a transport starts from.
struct TransportContext {
    Options options;
    std::string own_id;
    // One line per event worth telling, from any thread (Options::log, serialised).
    std::function<void(const std::string&)> log;
};

// The first 12 digits of an id, enough to tell peers apart in a log line.
std::string short_id(const std::string& id);

class Transport {
  public:
    virtual ~Transport() = default;
    // How peers list this copy: one line of their peers file.
    virtual std::string ticket() const = 0;
    // Makes `peers` the listed ones (any thread): a link with a peer no longer listed ends at
    // once; a newly listed peer is sought at once.
    virtual void relist(std::vector<PeerTicket> peers) = 0;
    virtual bool lists(const std::string& id) const = 0;
    // The listed ids, in id order.
    virtual std::vector<std::string> listed() const = 0;
    // UI thread: the next event, none when none waits.
    virtual std::optional<Inbound> next() = 0;
    virtual Traffic traffic() const = 0;
    // Asks the linked peers for a blob the store lacks (see replication.h).
    virtual ostra::BlobState want_blob(const std::string& id) = 0;
    // Stops every link and what runs behind them; no event is delivered after this. The links
    // the caller holds are let go before the transport is.
    virtual void stop() = 0;
};

}  // namespace replication
