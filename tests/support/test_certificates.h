#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace testsupport {

// A certificate authority made when a test program first needs it, and the server certificates
// it signs for the emulator's ".test" names. Nothing here is a secret worth keeping: every run
// makes new keys, and they never leave the test's own folders.
class TestCertificateAuthority
{
public:
    struct Issued
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    // The one authority of this program, so that every client trusts every emulator it starts.
    static TestCertificateAuthority &shared();

    QSslCertificate certificate() const { return certificate_; }
    QByteArray pem() const { return certificatePem_; }

    // A server certificate for `host` alone, made once and kept.
    Issued issue(const QString &host);

    // Makes the network clients of this program trust the authority: it joins the CA
    // certificates of the default TLS configuration.
    void trustInProcess() const;
    // Makes the web view of a program whose home is `home` trust the authority: an NSS
    // database in the home's ".pki/nssdb" (Chromium's) holds it as a trusted issuer of server
    // certificates. Throws when the database could not be written.
    void trustInNssDatabase(const QString &home) const;

private:
    TestCertificateAuthority();

    QSslCertificate certificate_;
    QByteArray certificatePem_;
    QByteArray keyPem_;
    QHash<QString, Issued> issued_;
};

} // namespace testsupport
