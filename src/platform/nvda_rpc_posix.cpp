// No NVDA and no local RPC off Windows: the bridge's own client is not available.
#include "platform/nvda_rpc.h"

namespace ta {

std::expected<std::unique_ptr<NvdaRpcClient>, std::uint32_t> connect_nvda_rpc() {
  return std::unexpected(NVDA_RPC_NOT_AVAILABLE);
}

}  // namespace ta
