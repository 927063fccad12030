// A transport in memory, for tests of what lies above the transport: copies started in one
// process on the same `MemoryNetwork` are linked while each lists the other, as copies on a
// network are; their records go from one queue to the other, in order and whole. The copy that
// lists the other last opens the link. It carries no blobs: a blob asked for is unavailable, and
// a request is never made.
#pragma once

#include <memory>

#include "replication/replication.h"

namespace replication {

class MemoryNetwork {
  public:
    static std::shared_ptr<MemoryNetwork> create();
    virtual ~MemoryNetwork() = default;
    // Starts transports on this network (Options::transport).
    virtual TransportFactory transport() = 0;
};

}  // namespace replication
