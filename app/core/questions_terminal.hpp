#pragma once
// The terminal's question prompts: selection and checkbox lists moved with
// the arrow keys (and shortcut keys for selections), and a text line with an
// editable default and an optional bottom toolbar. Input is read
// asynchronously from a terminal descriptor in raw mode, restored afterwards.

#include <boost/asio/any_io_executor.hpp>

#include "app/core/questions.hpp"

namespace kx::app {

class TerminalQuestions : public TerminalPrompts {
  public:
    // The descriptors stay open and owned by the caller.
    explicit TerminalQuestions(boost::asio::any_io_executor executor, int inFd = 0, int outFd = 1)
        : executor_(std::move(executor)), inFd_(inFd), outFd_(outFd) {}

    boost::asio::awaitable<std::optional<std::string>> select(std::string msg,
                                                              std::vector<Choice> choices) override;
    boost::asio::awaitable<std::optional<std::vector<std::string>>> checkbox(
        std::string msg, std::vector<Choice> choices) override;
    // Throws QuestionError at the end of input (Ctrl-D on an empty line).
    boost::asio::awaitable<std::optional<std::string>> text(std::string msg,
                                                            std::string defaultText,
                                                            TextSettings extra) override;

  private:
    boost::asio::any_io_executor executor_;
    int inFd_;
    int outFd_;
};

}  // namespace kx::app
