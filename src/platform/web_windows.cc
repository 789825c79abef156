/*
 * Sends GET requests through WinHTTP and checks https servers against the caller's own roots
 * instead of the machine's. WebSession opens one WinHTTP session with the proxy and timeouts; when
 * roots_pem is given, it also builds an in-memory store of those certificates and a chain engine
 * that accepts only them as roots. get reuses one connection handle per host and port, opens a
 * request, sends it, checks the server's chain through trusted for https, and then waits for the
 * head. The returned WebResponse owns the request handle and reads the status, header texts and
 * body pieces from it.
 */
#include "platform/web.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "platform/windows_text.h"

namespace qm::platform {

namespace {

// Fits a duration into WinHTTP's int milliseconds: zero or negative becomes 1 and anything past
// 0x7fffffff is capped there.
int millis(std::chrono::milliseconds t) {
  return static_cast<int>(std::clamp<int64_t>(t.count(), 1, 0x7fffffff));
}

// Each PEM certificate of text added to store; the others are passed over.
void add_pem_certificates(HCERTSTORE store, const std::string& pem) {
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  // The next search starts one byte past this BEGIN, so each block is visited once; a BEGIN with
  // no END after it ends the loop.
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = pem.substr(at, stop + end.size() - at);
    // The first call only sizes the DER output, and the second fills it; a block that fails to
    // decode is skipped.
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr))
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                       reinterpret_cast<const BYTE*>(der.data()), size,
                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  }
}

}  // namespace

WebSession::WebSession(const WebOptions& options) : options_(options) {
  std::wstring agent = wide(options.user_agent), proxy = wide(options.proxy),
               bypass = wide(options.bypass);
  // An empty proxy means no proxy at all, and an empty bypass is passed as none.
  session_ = WinHttpOpen(agent.c_str(),
                         proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                         proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                         bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
  if (!session_) throw std::runtime_error("http client");
  int connect = millis(options.connect_timeout);
  // These session defaults use connect_timeout for resolving and connecting and 60 s for sending
  // and receiving; get overrides them on each request.
  WinHttpSetTimeouts(session_, connect, connect, 60000, 60000);
  // Without roots, chain_engine_ stays null and trusted refuses every https request.
  if (options.roots_pem.empty()) return;  // plain http only
  // Our roots only: the chain must end in one of them, whatever the machine trusts.
  roots_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!roots_) throw std::runtime_error("http client");
  add_pem_certificates(roots_, options.roots_pem);
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size the exclusive root arrived with (Windows 7), which Wine knows too.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
  config.hExclusiveRoot = roots_;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) throw std::runtime_error("http client");
  chain_engine_ = engine;
}

WebSession::~WebSession() {
  // Connections are closed before the session they were opened on.
  for (auto& [key, c] : connections_) WinHttpCloseHandle(c);
  if (session_) WinHttpCloseHandle(session_);
  if (chain_engine_) CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(chain_engine_));
  if (roots_) CertCloseStore(roots_, 0);
}

void* WebSession::connection(const WebTarget& target) {
  // The scheme is not in the key, so http and https to the same host and port share one connection
  // handle.
  std::string key = target.host + ":" + std::to_string(target.port);
  // The lock is held across WinHttpConnect, so two threads asking for the same new key cannot both
  // connect and leak a handle.
  std::lock_guard<std::mutex> l(lock_);
  auto it = connections_.find(key);
  if (it != connections_.end()) return it->second;
  HINTERNET c = WinHttpConnect(session_, wide(target.host).c_str(), target.port, 0);
  // A failed connect is not cached, so the next request tries again.
  if (c) connections_.emplace(key, c);
  return c;
}

// The server's chain must end in one of our roots with nothing wrong on the
// way, and then pass the SSL policy: Wine's policy check alone says yes to a
// chain built to another root.
bool WebSession::trusted(void* request, const std::string& host) {
  if (!chain_engine_) return false;
  PCCERT_CONTEXT cert = nullptr;
  // The option hands back a certificate context that this method must free, which it does at the
  // end.
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert)
    return false;
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The store that came with the server's certificate is passed in, so intermediates the server
  // sent can complete the chain to one of our roots.
  bool ok = CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(chain_engine_), cert, nullptr,
                                    cert->hCertStore, &para, 0, nullptr, &chain) &&
            chain && chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
  if (ok) {
    std::wstring name = wide(host);
    HTTPSPolicyCallbackData extra{};
    extra.cbStruct = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The SSL policy with pwszServerName set also checks that the certificate names host.
    ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
         status.dwError == 0;
  }
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(cert);
  return ok;
}

std::unique_ptr<WebResponse> WebSession::get(const WebTarget& target,
                                             const std::vector<std::string>& headers,
                                             std::chrono::milliseconds wait) {
  HINTERNET c = connection(target);
  if (!c) return nullptr;
  HINTERNET r = WinHttpOpenRequest(c, L"GET", wide(target.path).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   target.https ? WINHTTP_FLAG_SECURE : 0);
  if (!r) return nullptr;
  // From here the response owns r, so each early return below closes the request handle.
  auto response = std::make_unique<WebResponse>(r);
  // Redirects are ours to follow; no cookies, no credentials of the machine's.
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  // A tunnel kept for later may be handed to a request for another server
  // behind the same proxy (Wine keys them by the proxy): one tunnel a request.
  if (target.https && !options_.proxy.empty()) off |= WINHTTP_DISABLE_KEEP_ALIVE;
  // HIGH keeps WinHTTP from logging on automatically with the machine's credentials.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  if (target.https) {
    // The system's roots do not count: the chain is checked against ours below.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  // Resolving and connecting use connect_timeout, while sending and receiving use wait; for
  // example, a wait of 0 becomes 1 ms.
  int connect = millis(options_.connect_timeout), head = millis(wait);
  WinHttpSetTimeouts(r, connect, connect, head, head);
  DWORD head_wait = static_cast<DWORD>(head);
  WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
  std::string lines;
  // Each header line gets its own CRLF; the length of -1 tells WinHTTP that the text ends at its
  // terminator.
  for (const auto& h : headers) lines += h + "\r\n";
  std::wstring wlines = wide(lines);
  if (!WinHttpSendRequest(r, wlines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wlines.c_str(),
                          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return nullptr;
  // Trust is checked after the handshake and before the head is read, so nothing from an untrusted
  // server is returned.
  if (target.https && !trusted(r, target.host)) return nullptr;
  if (!WinHttpReceiveResponse(r, nullptr)) return nullptr;
  return response;
}

WebResponse::~WebResponse() { WinHttpCloseHandle(request_); }

int WebResponse::status() const {
  // The status reads as 0 when the query fails.
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<int>(status);
}

namespace {

std::optional<std::string> query(HINTERNET r, DWORD what, const wchar_t* name) {
  DWORD size = 0;
  // This call has no buffer and only learns the size in bytes; any failure other than a short
  // buffer, such as a missing header, gives nothing.
  WinHttpQueryHeaders(r, what, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // One extra wchar leaves room for the terminator; the second call sets size to the bytes written
  // without it, which bounds the view.
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(r, what, name, out.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return narrow(std::wstring_view(out.data(), size / sizeof(wchar_t)));
}

}  // namespace

std::string WebResponse::reason() const {
  // A missing status text reads as an empty string.
  return query(request_, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX).value_or("");
}

std::optional<std::string> WebResponse::header(const char* name) const {
  std::wstring n = wide(name);
  return query(request_, WINHTTP_QUERY_CUSTOM, n.c_str());
}

std::optional<size_t> WebResponse::read(char* buf, size_t capacity, std::chrono::milliseconds wait) {
  DWORD t = static_cast<DWORD>(millis(wait));
  // The timeout is set again before each read, so wait bounds each piece, not the whole body.
  WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
  DWORD got = 0;
  // Each read asks for at most 1 MiB, which also keeps the count within a DWORD.
  DWORD ask = static_cast<DWORD>(std::min<size_t>(capacity, 1 << 20));
  if (!WinHttpReadData(request_, buf, ask, &got)) return std::nullopt;
  return got;
}

}  // namespace qm::platform
