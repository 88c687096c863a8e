#include "account/account_failure.h"

namespace app::account::failures {

namespace {

AccountFailure make(const char *code, const char *message)
{
    return AccountFailure(QString::fromUtf8(code), QString::fromUtf8(message));
}

} // namespace

AccountFailure cancelled()
{
    return make("cancelled", "The account changed. Please try again.");
}

AccountFailure signInToContinue()
{
    return make("auth", "Sign in to continue.");
}

AccountFailure accountChanged()
{
    return make("auth", "The account changed.");
}

AccountFailure backendDidNotVerify()
{
    return make("auth", "The backend did not verify this account.");
}

AccountFailure responseMismatch()
{
    return make("auth", "The sign-in response did not match this account.");
}

AccountFailure incorrectPassword()
{
    return make("auth", "That password is incorrect.");
}

AccountFailure signInAgain()
{
    return make("auth", "Sign in again with your email and password.");
}

AccountFailure enterEmailAndPassword()
{
    return make("input", "Enter your email address and password.");
}

AccountFailure enterEmail()
{
    return make("input", "Enter your email address.");
}

AccountFailure enterPassword()
{
    return make("input", "Enter your password.");
}

AccountFailure copyOnlySignedOut()
{
    return make("input", "Local data can only be copied while signed out.");
}

AccountFailure signupClosed()
{
    return make("signup-closed", "New accounts are not available yet.");
}

AccountFailure copyFailed()
{
    return make("copy", "Local reading data could not be copied.");
}

AccountFailure savedSessionInvalid()
{
    return make("storage", "The saved account session is invalid. Sign in again.");
}

AccountFailure savedSessionUnreadable()
{
    return make("storage", "The saved account session could not be read. Sign in again.");
}

AccountFailure emailExists()
{
    return make("email-exists", "An account already uses this email address. Sign in instead.");
}

AccountFailure limited()
{
    return make("limited", "Too many attempts. Please try again later.");
}

AccountFailure requestRefused()
{
    return make("request", "The account request could not be completed.");
}

AccountFailure serviceUnavailable()
{
    return make("offline", "The account service is unavailable. Your local data is unchanged.");
}

AccountFailure noConnection()
{
    return make("offline", "Could not connect. Your local data is unchanged.");
}

AccountFailure invalidResponse()
{
    return make("unavailable", "The account service returned an invalid response.");
}

AccountFailure quotaExceeded()
{
    return make("QUOTA_EXCEEDED", "Cloud storage is unavailable or its allowance is full.");
}

AccountFailure notFound()
{
    return make("NOT_FOUND", "This cloud book or upload was not found.");
}

AccountFailure cursorExpired()
{
    return make("CURSOR_EXPIRED", "Rebuilding sync without discarding pending edits.");
}

AccountFailure conflict()
{
    return make("CONFLICT", "The cloud record changed or the upload is still pending. Refresh or "
                            "retry the action.");
}

AccountFailure invalidRequest()
{
    return make("INVALID_REQUEST", "The cloud source or request is invalid.");
}

AccountFailure authRequired()
{
    return make("AUTH_REQUIRED", "Sign in before using the cloud library.");
}

AccountFailure workspaceChanged()
{
    return make("CANCELLED", "The account workspace changed.");
}

AccountFailure copyNeedsLocalLibrary()
{
    return make("copy", "Open the local library before copying reading data.");
}

AccountFailure deletedButStillSignedIn()
{
    return make("signOut", "The account was deleted, but this device could not be signed out "
                           "securely. Please retry sign out.");
}

AccountFailure workspaceNotOpened()
{
    return make("workspace", "The account library could not be opened.");
}

AccountFailure aiCancelled()
{
    return make("CANCELLED", "The AI request was cancelled.");
}

AccountFailure aiUnreachable()
{
    return make("offline", "Could not reach Tessik Reader AI.");
}

AccountFailure aiQuota()
{
    return make("QUOTA_EXCEEDED", "Your AI allowance is used up, or the service is busy.");
}

AccountFailure aiSignIn()
{
    return make("auth", "Sign in again to use AI.");
}

AccountFailure aiUnavailable()
{
    return make("unavailable", "AI is unavailable right now.");
}

AccountFailure packNotDownloaded()
{
    return make("unavailable", "The generated pack could not be downloaded.");
}

} // namespace app::account::failures
