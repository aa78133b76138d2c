#pragma once
// The names of the application record for code that only passes it on: the record,
// its broker connection, the command table and the executor of the event loop the
// record runs on. Code that reads the record's members includes app/record/record.hpp.

#include <boost/asio/any_io_executor.hpp>

namespace kx::app {

namespace core {
class CommandTable;
}  // namespace core

class AppRecord;
class BrokerConnection;

}  // namespace kx::app
