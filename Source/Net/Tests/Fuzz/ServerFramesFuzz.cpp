// Stream bytes cut into frames by ServerLink (in pieces the first byte chooses) and each frame handed to
// the protocol's dispatcher, bundles and commands included: no crash, no read past a frame, bounded
// nesting.
#include "Net/GameProtocol.h"
#include "Net/Tests/GameNetTestSupport.h"

namespace
{
struct FuzzSink final : GameProtocol::FrameSink
{
    void OnCommand(std::string_view text) override
    {
        const GameProtocol::CommandLine line = GameProtocol::SplitCommand(text);
        total += line.channel.size() + line.command.size() + line.arguments.size();
    }
    void OnChat(const GameProtocol::ChatFrame& chat) override { total += chat.name.size() + chat.text.size(); }
    void OnItemEvent(const WireItemEvent& event, std::span<const Item> items) override
    {
        total += event.name.size() + items.size();
    }
    size_t total = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    ServerLink link;
    auto owned = std::make_unique<GameNetTesting::MemoryStream>();
    GameNetTesting::MemoryStream* stream = owned.get();
    stream->chunk = chunk;
    link.ConnectOver({"127.0.0.1", 1, 2, GameNetTesting::TestPin()}, std::move(owned));
    stream->status = LinkStream::Status::Open;
    link.Poll();
    FuzzSink sink;
    std::vector<uint8_t> frame;
    // The bytes arrive in two polls so that frames are also cut across a boundary.
    const size_t half = (size - 1) / 2;
    stream->incoming.assign(data + 1, data + 1 + half);
    link.Poll();
    while (link.NextFrame(frame))
        GameProtocol::DispatchServerFrame(frame, sink);
    if (link.state == ServerLink::State::Open)
    {
        stream->incoming.assign(data + 1 + half, data + size);
        link.Poll();
    }
    while (link.NextFrame(frame))
        GameProtocol::DispatchServerFrame(frame, sink);
    return 0;
}
