#pragma once
// How long a notice stays: Timed notices go by themselves, Sticky ones wait for the player, Restart is
// the server's restart countdown. Its own header so the game client can name it without the notices.
#include <cstdint>

enum class NoticeKind : uint8_t
{
    Timed = 0,
    Sticky = 1,
    Restart = 2,
};
