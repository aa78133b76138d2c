#pragma once
// News records: bulletins and news ticks.

#include <cstdint>
#include <string>

namespace kx::broker {

struct NewsBulletin {
    int msgId = 0;
    int msgType = 0;      // 1 news, 2 exchange available, 3 exchange unavailable
    std::string message;  // HTML
    std::string origExchange;
};

struct NewsTick {
    int64_t timeStamp = 0;  // epoch milliseconds
    std::string providerCode;
    std::string articleId;
    std::string headline;
    std::string extraData;
};

}  // namespace kx::broker
