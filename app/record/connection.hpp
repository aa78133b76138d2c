#pragma once
// The record's broker connection (AppRecord::ib) and the error of a request made
// while it is down.

#include <boost/asio/any_io_executor.hpp>

#include "broker/client.hpp"
#include "util/error.hpp"

namespace kx::app {

// Raised by a broker request while the connection is down.
class NotConnectedError : public util::Error, public util::OutsideFault {
  public:
    NotConnectedError() : util::Error("Not connected"), OutsideFault("broker") {}
};

// The record's broker client.
class BrokerConnection : public broker::Client {
  public:
    explicit BrokerConnection(boost::asio::any_io_executor ex) : broker::Client(ex), ex_(ex) {}
    // Asks the server for its next valid id without waiting for the answer;
    // throws NotConnectedError while the connection is down.
    void reqIds(int numIds);

  private:
    boost::asio::any_io_executor ex_;
};

}  // namespace kx::app
