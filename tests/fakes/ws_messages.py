"""What the tests read from the relay's WebSocket ("/ws?c=CODE")."""

import aiohttp


async def receive_binary(ws, count, timeout=5):
    """The next count messages of ws, each of which must be binary and come
    within timeout seconds of the one before."""
    got = []
    while len(got) < count:
        message = await ws.receive(timeout=timeout)
        assert message.type == aiohttp.WSMsgType.BINARY, message
        got.append(message.data)
    return got
