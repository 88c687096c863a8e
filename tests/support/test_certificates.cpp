#include "test_certificates.h"

#include <QDir>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

template<auto Free> struct Deleter
{
    template<typename T> void operator()(T *pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("The test certificate could not be made: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    check(added, "extension");
}

// A certificate for `subject`'s key, valid from an hour ago for thirty days (well inside what
// browsers accept for a server certificate), with a random serial number.
Certificate newCertificate(EVP_PKEY *subjectKey, const QString &commonName)
{
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    check(X509_set_version(certificate.get(), 2) == 1, "version");
    std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
    check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
          "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) != nullptr,
          "validity");
    check(X509_set_pubkey(certificate.get(), subjectKey) == 1, "public key");
    const QByteArray name = commonName.toUtf8();
    check(X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>(name.constData()), -1,
                                     -1, 0) == 1,
          "name");
    return certificate;
}

void sign(X509 *certificate, EVP_PKEY *issuerKey)
{
    check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signature");
}

QByteArray pemOf(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "encoding");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray pemOf(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "encoding");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

Certificate certificateFrom(const QByteArray &pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "decoding");
    return certificate;
}

Key keyFrom(const QByteArray &pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "decoding");
    return key;
}

void runCertutil(const QStringList &arguments)
{
    QProcess certutil;
    certutil.start(QStringLiteral("certutil"), arguments);
    if (!certutil.waitForFinished(30000) || certutil.exitStatus() != QProcess::NormalExit ||
        certutil.exitCode() != 0)
        throw std::runtime_error("certutil failed (is libnss3-tools installed?): " +
                                 certutil.readAllStandardError().toStdString());
}

} // namespace

TestCertificateAuthority &TestCertificateAuthority::shared()
{
    static TestCertificateAuthority authority;
    return authority;
}

TestCertificateAuthority::TestCertificateAuthority()
{
    const Key key = newKey();
    const Certificate certificate = newCertificate(key.get(), QStringLiteral("Tessik test CA"));
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1,
          "issuer");
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    sign(certificate.get(), key.get());
    certificatePem_ = pemOf(certificate.get());
    keyPem_ = pemOf(key.get());
    certificate_ = QSslCertificate(certificatePem_);
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const QString &host)
{
    if (const auto found = issued_.constFind(host); found != issued_.constEnd())
        return found.value();
    const Certificate authority = certificateFrom(certificatePem_);
    const Key authorityKey = keyFrom(keyPem_);
    const Key key = newKey();
    const Certificate certificate = newCertificate(key.get(), host);
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.get())) == 1,
          "issuer");
    addExtension(certificate.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    const QByteArray alternative = "DNS:" + host.toUtf8();
    addExtension(certificate.get(), authority.get(), NID_subject_alt_name, alternative.constData());
    sign(certificate.get(), authorityKey.get());
    Issued issued{QSslCertificate(pemOf(certificate.get())), QSslKey(pemOf(key.get()), QSsl::Ec)};
    check(!issued.certificate.isNull() && !issued.key.isNull(), "loading");
    issued_.insert(host, issued);
    return issued;
}

void TestCertificateAuthority::trustInProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(certificate_))
        return;
    configuration.addCaCertificate(certificate_);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestCertificateAuthority::trustInNssDatabase(const QString &home) const
{
    const QString folder = home + QStringLiteral("/.pki/nssdb");
    if (!QDir().mkpath(folder))
        throw std::runtime_error("The NSS database folder could not be made.");
    const QString database = QStringLiteral("sql:") + folder;
    if (!QFile::exists(folder + QStringLiteral("/cert9.db")))
        runCertutil({QStringLiteral("-N"), QStringLiteral("-d"), database,
                     QStringLiteral("--empty-password")});
    QTemporaryDir scratch;
    const QString pemPath = scratch.filePath(QStringLiteral("ca.pem"));
    QFile pem(pemPath);
    if (!scratch.isValid() || !pem.open(QIODevice::WriteOnly) ||
        pem.write(certificatePem_) != certificatePem_.size())
        throw std::runtime_error("The test authority could not be written.");
    pem.close();
    runCertutil({QStringLiteral("-A"), QStringLiteral("-d"), database, QStringLiteral("-t"),
                 QStringLiteral("C,,"), QStringLiteral("-n"),
                 QStringLiteral("Tessik test CA ") + certificate_.serialNumber(),
                 QStringLiteral("-i"), pemPath});
}

} // namespace testsupport
