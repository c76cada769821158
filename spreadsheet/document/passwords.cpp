/*
 * Runs the shared password loop: asks the source for attempt 0, 1 and so on until tryPassword
 * accepts one or the source gives nothing, reporting each outcome back to the source.
 */
#include "spreadsheet/document/passwords.h"

#include <openssl/crypto.h>

namespace spreadsheet::detail {

void unlockWith(const std::string& path, PasswordSource& passwords,
                const std::function<bool(std::string_view)>& tryPassword) {
    for (int attempt = 0;; ++attempt) {
        std::optional<std::string> password = passwords.password(path, attempt);
        if (!password) {
            throw PasswordError(
                displayName(path), ErrorPlace(),
                std::string("password-protected: ") +
                    (attempt == 0 ? "no password was given" : "none of the given passwords opens it"));
        }
        bool opened = false;
        // The password is cleansed on the exceptional path too, before the exception is rethrown.
        try {
            opened = tryPassword(*password);
        } catch (...) {
            OPENSSL_cleanse(password->data(), password->size());
            throw;
        }
        OPENSSL_cleanse(password->data(), password->size());
        passwords.result(path, opened);
        if (opened) return;
    }
}

}  // namespace spreadsheet::detail
