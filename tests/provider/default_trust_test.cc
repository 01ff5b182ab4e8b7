/*
 * Checks which certificates and CRLs a DefaultTrust puts into an OpenSSL store, depending on
 * SSL_CERT_FILE and SSL_CERT_DIR. The fixture makes two self-signed certificates and a CRL and
 * writes them to a bundle; the tests then set the environment, create a DefaultTrust, apply it to
 * a fresh store and compare the contents. OpenSSL's error queue is shared state within a thread,
 * so the fixture empties it before each test and several tests require it to be empty afterwards.
 */
#include "provider/default_trust.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace dnspin {
namespace {

namespace fs = std::filesystem;

// The free function is a template argument, so the deleter has no state and the smart pointers
// below need no function pointer at run time.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Crl = std::unique_ptr<X509_CRL, Freer<X509_CRL, X509_CRL_free>>;
using Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;

// Subject and issuer are the same name and the certificate is signed with its own key, which makes
// it its own root. It is valid from now for 3600 seconds. Signing comes last because the signature
// covers the fields set before it.
Cert self_signed(EVP_PKEY* key, const char* cn) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
  return cert;
}

Crl crl_of(EVP_PKEY* key, X509* issuer) {
  Crl crl(X509_CRL_new());
  // X.509 stores versions counted from zero, so 1 means a version 2 CRL.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer));
  // With a null first argument this allocates a new time. The set1 call below copies it, so the
  // pointer here keeps ownership and frees it.
  std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME, ASN1_TIME_free>> now(X509_gmtime_adj(nullptr, 0));
  X509_CRL_set1_lastUpdate(crl.get(), now.get());
  EXPECT_GT(X509_CRL_sign(crl.get(), key, EVP_sha256()), 0);
  return crl;
}

// Every object of `store`, as (type, DER encoding).
std::set<std::pair<int, std::string>> contents(X509_STORE* store) {
  // A set makes the comparison independent of the order in which the store keeps its objects.
  std::set<std::pair<int, std::string>> out;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
    // Starting from null makes the i2d functions allocate the buffer, which is why it is freed
    // below once its bytes have been copied.
    unsigned char* der = nullptr;
    int n = 0;
    if (X509_OBJECT_get_type(o) == X509_LU_X509) n = i2d_X509(X509_OBJECT_get0_X509(o), &der);
    if (X509_OBJECT_get_type(o) == X509_LU_CRL) {
      n = i2d_X509_CRL(X509_OBJECT_get0_X509_CRL(o), &der);
    }
    EXPECT_GT(n, 0);
    out.emplace(X509_OBJECT_get_type(o), std::string(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
  }
  return out;
}

// Sets (or, for nullopt, removes) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class DefaultTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("dnspin-trust-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "hashed");
    key_a_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    key_b_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(key_a_ && key_b_);
    a_ = self_signed(key_a_.get(), "trust test A");
    b_ = self_signed(key_b_.get(), "trust test B");
    crl_ = crl_of(key_a_.get(), a_.get());
    // A bundle as people keep them: text between the entries, one of them twice.
    bundle_ = dir_ / "bundle.pem";
    FILE* f = std::fopen(bundle_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# trusted\n", f);
    PEM_write_X509(f, a_.get());
    PEM_write_X509_CRL(f, crl_.get());
    std::fputs("B below\n", f);
    PEM_write_X509(f, b_.get());
    PEM_write_X509(f, a_.get());
    std::fclose(f);
    // Errors left over from the setup would otherwise fail the checks for an empty queue.
    ERR_clear_error();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path bundle_;
  Key key_a_, key_b_;
  Cert a_, b_;
  Crl crl_;
};

TEST_F(DefaultTrustTest, AddsWhatLoadingTheFileAdds) {
  // Locals are destroyed in reverse order, so both variables are set before `trust` exists and
  // restored after it is gone.
  ScopedEnv file("SSL_CERT_FILE", bundle_.string());
  ScopedEnv dir("SSL_CERT_DIR", (dir_ / "hashed").string());
  DefaultTrust trust;
  Store ours(X509_STORE_new());
  trust.apply(ours.get());
  EXPECT_EQ(ERR_peek_error(), 0u);

  Store loaded(X509_STORE_new());
  // OpenSSL's own loader serves as the reference for what the bundle should add.
  ASSERT_EQ(X509_STORE_load_file(loaded.get(), bundle_.c_str()), 1);
  EXPECT_EQ(contents(ours.get()), contents(loaded.get()));
  // The bundle has four entries, but A stands in it twice and counts once.
  EXPECT_EQ(contents(ours.get()).size(), 3u);  // A, its CRL, B

  // A second context's store gets the same.
  Store again(X509_STORE_new());
  trust.apply(again.get());
  EXPECT_EQ(contents(again.get()), contents(loaded.get()));
}

TEST_F(DefaultTrustTest, ParsesOnceWhicheverThreadComesFirst) {
  ScopedEnv file("SSL_CERT_FILE", bundle_.string());
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  DefaultTrust trust;
  // The environment is set before this thread starts, since setenv must not run while another
  // thread may read the environment. apply() below may come before, during or after prepare(), and
  // the store must hold all three objects in each case.
  std::thread ahead([&] { trust.prepare(); });
  Store ours(X509_STORE_new());
  trust.apply(ours.get());
  ahead.join();
  EXPECT_EQ(contents(ours.get()).size(), 3u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// With a usable hashed directory and no SSL_CERT_FILE nothing is parsed
// ahead: the directory is searched when a chain needs an issuer, and B,
// linked there under its hash, is found then.
TEST_F(DefaultTrustTest, LeavesAUsableDirectoryToLookUpLazily) {
  char hash[16];
  // OpenSSL looks for a file named by the subject's hash in eight hex digits, with .0 for the
  // first one. That takes 10 characters and the terminating zero, which fit into 16.
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(b_.get()),
                                                                 nullptr, nullptr, nullptr));
  FILE* f = std::fopen((dir_ / "hashed" / hash).c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, b_.get());
  std::fclose(f);
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", (dir_ / "hashed").string());
  DefaultTrust trust;
  Store ours(X509_STORE_new());
  trust.apply(ours.get());
  // Nothing may be loaded yet, so the verification below can succeed only through the directory
  // lookup.
  EXPECT_TRUE(contents(ours.get()).empty());

  std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>> check(
      X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(check.get(), ours.get(), b_.get(), nullptr), 1);
  EXPECT_EQ(X509_verify_cert(check.get()), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(check.get()));
  // The queue outlives this test, so whatever the lookup left there is dropped.
  ERR_clear_error();
}

TEST_F(DefaultTrustTest, AnUnreadableFileTrustsNothingAndQueuesNoError) {
  // The directory exists but has no entries, so it cannot supply a certificate in the file's
  // place.
  ScopedEnv file("SSL_CERT_FILE", (dir_ / "missing.pem").string());
  ScopedEnv dir("SSL_CERT_DIR", (dir_ / "hashed").string());
  DefaultTrust trust;
  Store ours(X509_STORE_new());
  trust.apply(ours.get());
  EXPECT_TRUE(contents(ours.get()).empty());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace dnspin
