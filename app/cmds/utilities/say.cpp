// say: speaks a phrase through the speech service, in a background task named by it.

#include "app/cmds/base.hpp"
#include "app/feeds/tonvik.hpp"
#include "app/record/record.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Speak a custom phrase using text-to-speech.

    Usage:
        say <phrase>

    Arguments:
        what: Text to speak

    Returns:
        None (a background task does the speaking)

    Examples:
        say hello there
        say order filled
    )";

class IOpSay : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {{.name = "*what"}}; }

    boost::asio::awaitable<util::json> run() override {
        std::string phrase;
        for (const auto& w : arg("what")) {
            if (!phrase.empty()) phrase += ' ';
            phrase += w.get<std::string>();
        }
        if (phrase.empty()) throw util::InputError("say needs the words to speak");
        // Without a speech service nothing can be spoken: say so now rather than
        // in a background task after an answer of success.
        if (!state->speak || !state->speak->url || state->speak->url->empty())
            throw util::OutsideError(
                "speech service",
                "Speaking failed (no speech service: KESTRELIX_TONVIK_URL is not set) for: " +
                    phrase);
        AppRecord* app = state;
        task_create(phrase, [app, phrase]() -> boost::asio::awaitable<void> {
            if (app->speak) co_await app->speak->say("Alex", phrase);
        });
        co_return nullptr;
    }
};

}  // namespace

void load_say() {
    commandModule<IOpSay>(command("say"), "IOpSay", "kestrelix.cmds.utilities.say", HELP);
}

}  // namespace kx::app::cmds::utilities
