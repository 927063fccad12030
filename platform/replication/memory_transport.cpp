/*
 * Links copies in one process through a shared hub. Each transport registers its port with the hub
 * when made, and every relist recomputes which attached pairs list each other. For each such pair
 * the hub makes a Pipe holding weak references to both ports and one session number per side, and
 * queues an Opened event carrying a MemoryLink to each port. Records sent on a link go into the
 * other port's queue, then its wake callback runs. A pipe ends when a side stops listing, detaches
 * or closes, and each end still alive gets one Closed event. The hub's mutex guards attachment,
 * pipes and the lists, and events are delivered only after it is released.
 */
#include "replication/memory_transport.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "replication/transport.h"

namespace replication {

namespace {

// One copy's end: the events for its UI thread, and what it counted.
struct Port {
    std::string id;
    std::function<void()> wake;
    std::mutex mutex;
    std::deque<Inbound> events;
    // Each pipe made with this port takes the next number, starting at 1, so an event's session
    // tells a new link with the same peer from an earlier one.
    std::uint64_t next_session = 1;
    // Links update these counters and traffic() reads them without taking the port mutex, so they
    // are atomic.
    std::atomic<std::uint64_t> messages_sent{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> messages_received{0};
    std::atomic<std::uint64_t> bytes_received{0};

    // The event is queued under the port mutex, and wake runs after it is released. If wake calls
    // next() on the same thread, it would deadlock on the non-recursive mutex if still held.
    void deliver(Inbound event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        if (wake) wake();
    }
};

// The two ends of one link.
struct Pipe {
    std::atomic<bool> ended{false};
    // The references are weak, so a link never keeps a stopped transport's port alive; once either
    // lock() fails, send reports Closed.
    std::weak_ptr<Port> ends[2];
    // sessions[s] is the number side s's own port gave this pipe; every event delivered to side s
    // carries it.
    std::uint64_t sessions[2] = {0, 0};
};

class MemoryLink final : public Link {
  public:
    MemoryLink(std::shared_ptr<Pipe> pipe, int side, bool opened_here)
        : pipe_(std::move(pipe)), side_(side), opened_here_(opened_here) {}

    bool opened_here() const override { return opened_here_; }
    bool ended() const override { return pipe_->ended; }

    Sent send(Outbound record) override {
        if (pipe_->ended) return Sent::Closed;
        auto from = pipe_->ends[side_].lock();
        auto to = pipe_->ends[1 - side_].lock();
        if (!from || !to) return Sent::Closed;
        // Only Sync records reach the counters, so traffic() counts sync messages alone.
        if (record.kind != Outbound::Kind::Sync) return Sent::Sent;  // no blobs here
        from->messages_sent += 1;
        from->bytes_sent += record.bytes.size();
        to->messages_received += 1;
        to->bytes_received += record.bytes.size();
        Inbound message;
        message.kind = Inbound::Kind::Message;
        message.peer = from->id;
        // The receiver's own session number is used, the same one its Opened event carried.
        message.session = pipe_->sessions[1 - side_];
        message.bytes = std::move(record.bytes);
        to->deliver(std::move(message));
        return Sent::Sent;
    }

    void close() override { end(pipe_); }

    // Ends the pipe once; each end that still exists hears of it.
    static void end(const std::shared_ptr<Pipe>& pipe) {
        // exchange returns the previous value, so a second close, detach or settle does nothing
        // and each end hears Closed at most once.
        if (pipe->ended.exchange(true)) return;
        for (int side = 0; side < 2; ++side) {
            auto port = pipe->ends[side].lock();
            auto other = pipe->ends[1 - side].lock();
            if (!port) continue;
            Inbound closed;
            closed.kind = Inbound::Kind::Closed;
            // The peer id is empty when the other port no longer exists.
            closed.peer = other ? other->id : std::string();
            closed.session = pipe->sessions[side];
            port->deliver(std::move(closed));
        }
    }

  private:
    std::shared_ptr<Pipe> pipe_;
    int side_;
    bool opened_here_;
};

class MemoryTransport;

class MemoryHub final : public MemoryNetwork, public std::enable_shared_from_this<MemoryHub> {
  public:
    TransportFactory transport() override;

    // Links every pair of attached copies that list each other and are not linked, and ends
    // the links of pairs that no longer do. `opener`, when given, opens the links it gains.
    void settle(const std::string& opener);
    void attach(MemoryTransport* transport);
    void detach(MemoryTransport* transport);

    std::mutex mutex;
    std::map<std::string, MemoryTransport*> attached;
    // Keys are only ever made with the smaller id first, so a pair has at most one pipe.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Pipe>> pipes;  // (smaller, larger)
};

class MemoryTransport final : public Transport {
  public:
    MemoryTransport(std::shared_ptr<MemoryHub> network, const TransportContext& context)
        : network_(std::move(network)), port_(std::make_shared<Port>()) {
        port_->id = context.own_id;
        port_->wake = context.options.wake;
    }
    ~MemoryTransport() override { stop(); }

    // The ticket carries the id alone, with no addresses.
    std::string ticket() const override { return ticket_text(PeerTicket{port_->id, {}}); }

    // The list is replaced under the hub's mutex because settle reads it through listed_locked().
    // Settling with this copy as opener makes it open any link the new list completes.
    void relist(std::vector<PeerTicket> peers) override {
        {
            std::lock_guard lock(network_->mutex);
            listed_.clear();
            for (const PeerTicket& peer : peers) listed_.insert(peer.id);
        }
        network_->settle(port_->id);
    }

    bool lists(const std::string& id) const override {
        std::lock_guard lock(network_->mutex);
        return listed_.count(id) != 0;
    }
    std::vector<std::string> listed() const override {
        std::lock_guard lock(network_->mutex);
        return {listed_.begin(), listed_.end()};
    }

    std::optional<Inbound> next() override {
        std::lock_guard lock(port_->mutex);
        if (port_->events.empty()) return std::nullopt;
        Inbound event = std::move(port_->events.front());
        port_->events.pop_front();
        return event;
    }

    Traffic traffic() const override {
        Traffic traffic;
        traffic.sync_messages_sent = port_->messages_sent.load();
        traffic.sync_bytes_sent = port_->bytes_sent.load();
        traffic.sync_messages_received = port_->messages_received.load();
        traffic.sync_bytes_received = port_->bytes_received.load();
        return traffic;
    }

    ostra::BlobState want_blob(const std::string&) override {
        return ostra::BlobState::Unavailable;
    }

    // Detaching ends this copy's pipes, so peers hear Closed. The Closed that reaches this copy's
    // own port is then discarded with the rest of the queue.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        network_->detach(this);
        std::lock_guard lock(port_->mutex);
        port_->events.clear();
    }

    const std::shared_ptr<Port>& port() const { return port_; }
    // Under the network's mutex.
    const std::set<std::string>& listed_locked() const { return listed_; }
    void attached() { attached_ = true; }

  private:
    std::shared_ptr<MemoryHub> network_;
    std::shared_ptr<Port> port_;
    std::set<std::string> listed_;  // under the network's mutex
    bool attached_ = false;
    bool stopped_ = false;
};

// The factory holds the hub by shared_ptr, so the hub outlives every transport it makes.
TransportFactory MemoryHub::transport() {
    return [network = shared_from_this()](const TransportContext& context)
               -> welm::Expected<std::unique_ptr<Transport>, std::string> {
        auto transport = std::make_unique<MemoryTransport>(network, context);
        network->attach(transport.get());
        return std::unique_ptr<Transport>(std::move(transport));
    };
}

void MemoryHub::attach(MemoryTransport* transport) {
    std::lock_guard lock(mutex);
    // A later transport with the same id replaces the earlier entry. No link is made here, since
    // the new list stays empty until relist.
    attached[transport->port()->id] = transport;
    transport->attached();
}

void MemoryHub::detach(MemoryTransport* transport) {
    std::vector<std::shared_ptr<Pipe>> ended;
    {
        std::lock_guard lock(mutex);
        const std::string& id = transport->port()->id;
        auto it = attached.find(id);
        // An entry is removed only if it still points at this transport, so stopping a replaced
        // transport leaves its successor attached.
        if (it != attached.end() && it->second == transport) attached.erase(it);
        for (auto pipe = pipes.begin(); pipe != pipes.end();) {
            if (pipe->first.first == id || pipe->first.second == id) {
                ended.push_back(pipe->second);
                pipe = pipes.erase(pipe);
            } else {
                ++pipe;
            }
        }
    }
    // The pipes are ended after the hub's mutex is released, because ending delivers events and
    // runs wake callbacks.
    for (const auto& pipe : ended) MemoryLink::end(pipe);
}

void MemoryHub::settle(const std::string& opener) {
    std::vector<std::shared_ptr<Pipe>> ended;
    std::vector<std::pair<std::shared_ptr<Port>, Inbound>> opened;
    {
        std::lock_guard lock(mutex);
        const auto mutual = [&](const std::string& a, const std::string& b) {
            auto x = attached.find(a);
            auto y = attached.find(b);
            return x != attached.end() && y != attached.end() &&
                   x->second->listed_locked().count(b) != 0 &&
                   y->second->listed_locked().count(a) != 0;
        };
        for (auto pipe = pipes.begin(); pipe != pipes.end();) {
            // Pipes already ended by close() are pruned too, which lets a still-mutual pair be
            // linked again below.
            if (pipe->second->ended || !mutual(pipe->first.first, pipe->first.second)) {
                ended.push_back(pipe->second);
                pipe = pipes.erase(pipe);
            } else {
                ++pipe;
            }
        }
        for (const auto& [a, ta] : attached) {
            for (const auto& [b, tb] : attached) {
                // Because the map is ordered and only a < b passes, each pair is taken once, with
                // the smaller id on side 0.
                if (!(a < b) || pipes.count({a, b}) != 0 || !mutual(a, b)) continue;
                auto pipe = std::make_shared<Pipe>();
                MemoryTransport* sides[2] = {ta, tb};
                for (int side = 0; side < 2; ++side) {
                    const std::shared_ptr<Port>& port = sides[side]->port();
                    pipe->ends[side] = port;
                    // next_session is guarded by the port's mutex, not the hub's.
                    std::lock_guard port_lock(port->mutex);
                    pipe->sessions[side] = port->next_session++;
                }
                pipes[{a, b}] = pipe;
                // The copy that listed last opens; between two that were listed before, the
                // smaller id.
                const int opening = opener == b ? 1 : 0;
                for (int side = 0; side < 2; ++side) {
                    Inbound event;
                    event.kind = Inbound::Kind::Opened;
                    event.peer = side == 0 ? b : a;
                    event.session = pipe->sessions[side];
                    event.link = std::make_shared<MemoryLink>(pipe, side, side == opening);
                    opened.emplace_back(sides[side]->port(), std::move(event));
                }
            }
        }
    }
    // Ends go out before opens, so a pair pruned and relinked in one pass hears the old Closed
    // before the new Opened.
    for (const auto& pipe : ended) MemoryLink::end(pipe);
    for (auto& [port, event] : opened) port->deliver(std::move(event));
}

}  // namespace

std::shared_ptr<MemoryNetwork> MemoryNetwork::create() {
    return std::make_shared<MemoryHub>();
}

}  // namespace replication
