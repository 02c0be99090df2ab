/*
 * Decides whether a downloaded update may be started by comparing the signers of two files.
 * signer_subject reads a file's embedded PKCS#7 signature, finds the signer's certificate in the
 * signature's own store by issuer and serial number, and answers its encoded subject name.
 * trusted_by_windows runs WinVerifyTrust with no UI and no revocation checks.
 * update_signature_problem checks nothing for an unsigned running program; otherwise the update
 * must pass WinVerifyTrust and carry a non-empty subject identical byte for byte to the running
 * program's.
 */
#include "pellwick/desktop_install/update_signature.h"

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <optional>
#include <vector>

#include "pellwick/platform/unique_handle.h"

namespace pellwick::desktop_install {
namespace {

// CertCloseStore takes a flags argument as well as the store, so it is wrapped to take the store
// alone.
void close_store(HCERTSTORE store) { CertCloseStore(store, 0); }
using CertStore = platform::unique_handle<void, close_store>;
using CryptMessage = platform::unique_handle<void, CryptMsgClose>;
using Certificate = platform::unique_handle<const CERT_CONTEXT, CertFreeCertificateContext>;

// Lets go of what WinVerifyTrust keeps between verifying a file and closing the verification.
void close_verification(WINTRUST_DATA* data) {
    // The close call must use the same action GUID and WINTRUST_DATA as the verify call it ends.
    data->dwStateAction = WTD_STATEACTION_CLOSE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
}
using Verification = platform::unique_handle<WINTRUST_DATA, close_verification>;

// The encoded subject name of the certificate that signed the file, or nothing when it carries no
// embedded signature.
std::optional<std::vector<BYTE>> signer_subject(const std::filesystem::path& file) {
    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_message = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    const bool embedded = CryptQueryObject(
        CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &raw_store, &raw_message, nullptr);
    // Both handles are wrapped before the check, so whatever CryptQueryObject handed back is
    // released on every return.
    const CertStore store(raw_store);
    const CryptMessage message(raw_message);
    if (!embedded) return std::nullopt;
    // A signature whose signer can't be read counts as one from an unknown publisher: an empty name.
    std::vector<BYTE> subject;
    DWORD size = 0;
    // The first call asks only for the size, and the second fills a buffer of that size.
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return subject;
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return subject;
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    // CERT_FIND_SUBJECT_CERT matches a certificate on exactly these two fields.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    const Certificate cert(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    // With no matching certificate in the store, the subject stays empty.
    if (cert) {
        const auto& name = cert->pCertInfo->Subject;
        subject.assign(name.pbData, name.pbData + name.cbData);
    }
    return subject;
}

bool trusted_by_windows(const std::filesystem::path& file) {
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = file.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Declared after data, so the verification is closed before data goes out of scope, whatever
    // the result.
    const Verification verification(&data);
    // Any other code, for example for an unsigned or altered file, gives false.
    return result == ERROR_SUCCESS;
}

}  // namespace

std::string update_signature_problem(const std::filesystem::path& update,
                                     const std::filesystem::path& running) {
    const auto publisher = signer_subject(running);
    // An unsigned running program starts any update.
    if (!publisher) return {};
    if (!trusted_by_windows(update))
        return "The update wasn't started: Windows couldn't verify its signature.";
    const auto signer = signer_subject(update);
    // An empty subject is refused even when the running program's subject is empty too.
    if (!signer || signer->empty() || *signer != *publisher)
        return "The update wasn't started: it isn't signed by the publisher of this app.";
    return {};
}

}  // namespace pellwick::desktop_install
