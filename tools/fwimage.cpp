// fwimage: builds and inspects firmware images for the update service.
//
// An image is the 116-byte header, the payload after it, and 0xFF padding to
// whole 64 KiB blocks. Its checksum is the CRC-64 of the whole image with
// header bytes 32..47 taken as 0xFF, which is what the device verifies over
// the whole fallback partition: the image verifies when the partition ends
// where the image ends (an empty partition file filled by the update), or
// when the image is padded to the full partition size (--pad-to-partition).

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "toolkit/cli.h"
#include "toolkit/firmware_image.h"
#include "core/unique_fd.h"
#include "platform/ed25519_signer.h"
#include "toolkit/image_check.h"
#include "toolkit/image_signing.h"
#include "update/firmware_header.h"
#include "update/firmware_release.h"
#include "update/updater.h"

namespace {

constexpr const char* kTool = "fwimage";

enum OptionId : int {
  kPayload = cli::kFirstOptionId,
  kPayloadSize,
  kOut,
  kVersion,
  kMagic,
  kFirstSize,
  kSecondSize,
  kBootSequence,
  kSeed,
  kPadToPartition,
  kPadTo,
  kChecksum,
  kSteerOffset,
  kJson,
  kSign,
  kKey,
  kKeys,
  kFirstRecordVersion,  // one id per record kind from here on
};

// A record kind's header field, its option "--<kind>-version" and its JSON key.
struct RecordKind {
  const char* option;
  const char* json_key;
  uint32_t FirmwareHeader::*field;
};

constexpr RecordKind kRecordKinds[] = {
    {"settings-version", "settings", &FirmwareHeader::settings},
    {"network-settings-version", "networkSettings", &FirmwareHeader::network_settings},
    {"time-settings-version", "timeSettings", &FirmwareHeader::time_settings},
    {"caller-alias-version", "callerAlias", &FirmwareHeader::caller_alias},
    {"apartment-range-version", "apartmentRange", &FirmwareHeader::apartment_range},
    {"route-version", "route", &FirmwareHeader::route},
    {"vlan-version", "vlan", &FirmwareHeader::vlan},
    {"periph-board-settings-version", "periphBoardSettings", &FirmwareHeader::periph_board_settings},
    {"nfc-settings-version", "nfcSettings", &FirmwareHeader::nfc_settings},
    {"digital-states-version", "digitalStates", &FirmwareHeader::digital_states},
    {"keypad-settings-version", "keypadSettings", &FirmwareHeader::keypad_settings},
    {"ukd-settings-version", "ukdSettings", &FirmwareHeader::ukd_settings},
    {"general-states-version", "generalStates", &FirmwareHeader::general_states},
    {"caller-alias-settings-version", "callerAliasSettings", &FirmwareHeader::caller_alias_settings},
    {"further-kind1-version", "furtherKind1", &FirmwareHeader::further_kind1},
    {"further-kind2-version", "furtherKind2", &FirmwareHeader::further_kind2},
    {"further-kind3-version", "furtherKind3", &FirmwareHeader::further_kind3},
};
constexpr int kRecordKindCount = static_cast<int>(sizeof kRecordKinds / sizeof kRecordKinds[0]);

std::vector<cli::OptionSpec> BuildOptions() {
  std::vector<cli::OptionSpec> options = {
      {"payload", true, kPayload},       {"payload-size", true, kPayloadSize},
      {"out", true, kOut},               {"version", true, kVersion},
      {"magic", true, kMagic},           {"first-size", true, kFirstSize},
      {"second-size", true, kSecondSize}, {"boot-sequence", true, kBootSequence},
      {"seed", true, kSeed},             {"pad-to-partition", false, kPadToPartition},
      {"pad-to", true, kPadTo},          {"checksum", true, kChecksum},
      {"steer-offset", true, kSteerOffset}, {"sign", true, kSign},
  };
  for (int i = 0; i < kRecordKindCount; ++i) options.push_back({kRecordKinds[i].option, true, kFirstRecordVersion + i});
  return options;
}

constexpr const char* kBuildDetails =
    "Writes an image that passes the update service's checks by default:\n"
    "  --payload FILE                  the payload, or\n"
    "  --payload-size BYTES            a generated payload (repeatable content, --seed N)\n"
    "  --out FILE                      where the image goes\n"
    "  --version MAJOR.MINOR.PATCH     the image's version fields (default 1.01.0; the tool's\n"
    "                                  own version is 'fwimage --version')\n"
    "  --magic N                       header magic (default 0xa694f08e)\n"
    "  --first-size N, --second-size N header sizes (default: the image length)\n"
    "  --boot-sequence N               boot sequence number (default 0)\n"
    "  --<kind>-version N              a record version (default: this build's), kind one of\n"
    "                                  settings network-settings time-settings caller-alias\n"
    "                                  apartment-range route vlan periph-board-settings\n"
    "                                  nfc-settings digital-states keypad-settings ukd-settings\n"
    "                                  general-states caller-alias-settings further-kind1\n"
    "                                  further-kind2 further-kind3\n"
    "  --pad-to-partition              pad the image to the whole partition (14876672 bytes)\n"
    "  --pad-to BYTES                  pad the image to at least BYTES (whole blocks)\n"
    "  --checksum N                    steer the image checksum to N by 8 bytes of the image\n"
    "  --steer-offset N                where those 8 bytes lie (default: the image's last 8)\n"
    "  --sign NAME.key                 sign the image with this private key: a signature block\n"
    "                                  is added as the last block (padding stops one block short\n"
    "                                  of --pad-to), and the image keeps its checksum\n"
    "Numbers are decimal or 0x hexadecimal; record versions may also be written v10241122.\n"
    "Exit status: 0 written, 1 the payload could not be read or the image not written,\n"
    "2 bad usage.\n";

constexpr const char* kInfoDetails =
    "Prints the header, its version text, whether the checksum holds, what the service\n"
    "would decide (known release, auto downgrade or none) and whether it would take the\n"
    "image at all: the magic, both sizes within 65536..134217728, whole 64 KiB blocks, at\n"
    "most 227 blocks, and a checksum that holds. Says whether the image is signed, and by\n"
    "which key id.\n"
    "  --keys DIR   check the signature as a device whose trusted key folder is DIR would:\n"
    "               with a *.pem file there, an image that does not verify is refused\n"
    "  --json       one JSON object on standard output instead of the text\n"
    "Exit status: 0 the service would take the image, 1 it would refuse it or the file\n"
    "cannot be read, 2 bad usage.\n";

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  std::string digits = text;
  int base = 0;
  if (!digits.empty() && (digits[0] == 'v' || digits[0] == 'V')) digits.erase(0, 1), base = 16;
  if (digits.empty() || digits[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

// Three decimal numbers of 32 bits each; anything beyond is refused, not
// wrapped.
bool ParseVersionText(const std::string& text, FirmwareHeader* header) {
  uint32_t fields[3];
  size_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    const std::string digits = text.substr(start, end - start);
    uint64_t value = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseNumber(digits, UINT32_MAX, &value))
      return false;
    fields[i] = static_cast<uint32_t>(value);
    start = end + 1;
  }
  header->version_major = fields[0], header->version_minor = fields[1], header->version_patch = fields[2];
  return true;
}

std::string OptionName(int id) {
  for (const cli::OptionSpec& spec : BuildOptions())
    if (spec.id == id) return std::string("--") + spec.name;
  return "?";
}

int Build(const cli::Arguments& arguments) {
  FirmwareHeader header = DefaultImageHeader();
  std::string payload_path, out_path, sign_key;
  uint64_t payload_size = 0, seed = 1, pad_to = 0, checksum = 0, steer_offset = 0;
  bool have_payload_size = false, have_checksum = false, have_steer_offset = false;

  for (const auto& [id, value] : arguments.options) {
    uint64_t number = 0;
    auto number_of = [&](uint64_t max) { return ParseNumber(value, max, &number); };
    const std::string bad = "bad value '" + value + "' for " + OptionName(id) + " (see 'fwimage build --help')";
    switch (id) {
      case kPayload: payload_path = value; break;
      case kOut: out_path = value; break;
      case kPadToPartition: pad_to = kPartitionSizeLimit; break;
      case kSign: sign_key = value; break;
      case kVersion:
        if (!ParseVersionText(value, &header))
          return cli::BadUsage(kTool, "bad value '" + value + "' for --version (expected MAJOR.MINOR.PATCH)");
        break;
      case kPayloadSize:
        if (!number_of(kFirmwareMaxSize)) return cli::BadUsage(kTool, bad);
        payload_size = number, have_payload_size = true;
        break;
      case kSeed:
        if (!number_of(UINT32_MAX)) return cli::BadUsage(kTool, bad);
        seed = number;
        break;
      case kPadTo:
        if (!number_of(kFirmwareMaxSize)) return cli::BadUsage(kTool, bad);
        pad_to = number;
        break;
      case kChecksum:
        if (!number_of(UINT64_MAX)) return cli::BadUsage(kTool, bad);
        checksum = number, have_checksum = true;
        break;
      case kSteerOffset:
        if (!number_of(kFirmwareMaxSize)) return cli::BadUsage(kTool, bad);
        steer_offset = number, have_steer_offset = true;
        break;
      default: {
        if (!number_of(UINT32_MAX)) return cli::BadUsage(kTool, bad);
        const uint32_t word = static_cast<uint32_t>(number);
        if (id == kMagic) header.magic = word;
        if (id == kFirstSize) header.first_size = word;
        if (id == kSecondSize) header.second_size = word;
        if (id == kBootSequence) header.boot_sequence = word;
        if (id >= kFirstRecordVersion) header.*(kRecordKinds[id - kFirstRecordVersion].field) = word;
      }
    }
  }
  if (out_path.empty()) return cli::BadUsage(kTool, "build needs --out FILE (see 'fwimage build --help')");
  if (payload_path.empty() == !have_payload_size)
    return cli::BadUsage(kTool, "build needs one of --payload FILE or --payload-size BYTES");

  std::vector<uint8_t> payload;
  std::string error;
  // Sizes and offsets are 64-bit options and size_t may be 32 bits: anything
  // beyond an image's largest size is refused before it is narrowed.
  if ((have_payload_size && payload_size > kFirmwareMaxSize) || pad_to > kFirmwareMaxSize ||
      (have_steer_offset && steer_offset > kFirmwareMaxSize))
    return cli::BadUsage(kTool, "a size or offset beyond " + std::to_string(kFirmwareMaxSize) + " bytes");
  if (have_payload_size) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    payload.resize(static_cast<size_t>(payload_size));
    for (auto& byte : payload) byte = static_cast<uint8_t>(random());
  } else if (!ReadWholeFile(payload_path, &payload, &error)) {
    return cli::Fail(kTool, "cannot read payload '" + payload_path + "': " + error);
  }
  if (kFirmwareHeaderSize + payload.size() > kFirmwareMaxSize)
    return cli::Fail(kTool, "payload too large: an image holds at most " + std::to_string(kFirmwareMaxSize) + " bytes");

  // The signature block comes after the padding, as the image's last block.
  if (!sign_key.empty()) pad_to = pad_to > kBlockSize ? pad_to - kBlockSize : 0;
  std::vector<uint8_t> image = BuildFirmwareImage(header, payload, static_cast<size_t>(pad_to));
  if (have_checksum) {
    const size_t offset = have_steer_offset ? static_cast<size_t>(steer_offset) : image.size() - 8;
    if (!SteerImageChecksum(&image, offset, checksum))
      return cli::BadUsage(kTool, "cannot steer the checksum at offset " + std::to_string(offset) +
                                      " (the 8 bytes must lie after the 116-byte header and inside the image)");
  } else {
    StampImageChecksum(&image);
  }
  if (!sign_key.empty() && !SignImage(&image, sign_key, &error))
    return cli::Fail(kTool, "cannot sign with '" + sign_key + "': " + error);
  if (!WriteWholeFile(out_path, image, &error)) return cli::Fail(kTool, "cannot write '" + out_path + "': " + error);

  const FirmwareHeader written = FirmwareHeaderFromBytes(image.data());
  std::fprintf(stderr, "fwimage: wrote %s: %zu bytes, %zu blocks, version %s, checksum 0x%016" PRIX64 "\n",
               out_path.c_str(), image.size(), image.size() / kBlockSize, VersionText(written).c_str(),
               written.ImageChecksum());
  if (image.size() > kPartitionSizeLimit)
    std::fprintf(stderr, "fwimage: warning: the image is larger than the partition (%u bytes)\n", kPartitionSizeLimit);
  return 0;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}
std::string Hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
  return text;
}
std::string RecordVersion(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "v%08" PRIX32, value);
  return text;
}

// What the service decides about the record versions of the image's firmware.
nlohmann::ordered_json ReleaseJson(const FirmwareHeader& h) {
  if (const FirmwareRelease* known = FindKnownRelease(h.ImageChecksum()))
    return {{"kind", "known"}, {"index", known - FirmwareCompatibilityTable}, {"settings", RecordVersion(known->settings)}};
  return {{"kind", NeedsAutoDowngrade(ReleaseFromHeader(h)) ? "autoDowngrade" : "none"}};
}

// The signature, and against which keys it was checked (keys_dir empty: none).
struct SignatureReport {
  ImageSignatureInfo info;
  std::string keys_dir;
  KeyFolder folder;
};

std::string SignatureText(const SignatureReport& report) {
  std::string text = report.info.is_signed ? "signed, key id " + KeyIdText(report.info.key_id) : "not signed";
  if (report.keys_dir.empty()) return text;
  if (!report.folder.required) return text + "; no key in " + report.keys_dir + ": signatures not required";
  return text + "; against the keys in " + report.keys_dir + ": " + VerdictText(report.info.verdict);
}

int InfoJson(const std::string& path, const std::vector<uint8_t>& image, const ImageCheck& check,
             const SignatureReport& signature) {
  nlohmann::ordered_json out = {{"file", path}, {"size", image.size()}};
  if (check.has_header) {
    const FirmwareHeader h = FirmwareHeaderFromBytes(image.data());
    nlohmann::ordered_json versions = nlohmann::ordered_json::object();
    for (const RecordKind& kind : kRecordKinds) versions[kind.json_key] = RecordVersion(h.*(kind.field));
    out["magic"] = Hex32(h.magic);
    out["version"] = VersionText(h).c_str();
    out["versionFields"] = {h.version_major, h.version_minor, h.version_patch};
    out["firstSize"] = h.first_size;
    out["secondSize"] = h.second_size;
    out["bootSequence"] = h.boot_sequence;
    out["recordVersions"] = versions;
    out["imageChecksum"] = Hex64(h.ImageChecksum());
    out["computedChecksum"] = Hex64(check.computed_checksum);
    out["checksumHolds"] = check.checksum_holds;
    out["release"] = ReleaseJson(h);
    nlohmann::ordered_json sig = {{"signed", signature.info.is_signed}};
    if (signature.info.is_signed) sig["keyId"] = KeyIdText(signature.info.key_id);
    if (!signature.keys_dir.empty()) {
      sig["keys"] = signature.keys_dir;
      sig["required"] = signature.folder.required;
      nlohmann::ordered_json ids = nlohmann::ordered_json::array();
      for (const TrustedKey& key : signature.folder.keys) ids.push_back(KeyIdText(key.id));
      sig["trustedKeyIds"] = ids;
      sig["verdict"] = VerdictText(signature.info.verdict);
    }
    out["signature"] = sig;
  }
  out["accepted"] = check.refusals.empty();
  out["refusals"] = check.refusals;
  std::printf("%s\n", out.dump(2).c_str());
  return check.refusals.empty() ? cli::kSuccess : cli::kFailure;
}

int InfoText(const std::string& path, const std::vector<uint8_t>& image, const ImageCheck& check,
             const SignatureReport& signature) {
  if (!check.has_header) return cli::Fail(kTool, "'" + path + "' is " + check.refusals.front());
  const FirmwareHeader h = FirmwareHeaderFromBytes(image.data());
  std::printf("file:                          %s (%zu bytes, %.2f blocks)\n", path.c_str(), image.size(),
              double(image.size()) / kBlockSize);
  std::printf("magic:                         0x%08" PRIX32 "%s\n", h.magic, h.magic == kFirmwareMagic ? "" : " (not a firmware image)");
  std::printf("version:                       %s (%u, %u, %u)\n", VersionText(h).c_str(), h.version_major, h.version_minor, h.version_patch);
  std::printf("sizes:                         %u, %u%s\n", h.first_size, h.second_size,
              IsAcceptableNewImageHeader(h) ? "" : " (header refused by the service)");
  std::printf("boot sequence:                 %u\n", h.boot_sequence);
  for (const RecordKind& kind : kRecordKinds) {
    std::string name(kind.option);
    name.resize(name.size() - 8);  // without "-version"
    std::printf("%-30s 0x%08" PRIX32 "\n", (name + ":").c_str(), h.*(kind.field));
  }
  std::printf("image checksum:                0x%016" PRIX64 " %s", h.ImageChecksum(), check.checksum_holds ? "(holds)\n" : "(DOES NOT HOLD: computed ");
  if (!check.checksum_holds) std::printf("0x%016" PRIX64 ")\n", check.computed_checksum);
  if (const FirmwareRelease* known = FindKnownRelease(h.ImageChecksum())) {
    std::printf("release:                       known release %td of the compatibility table (downgrade to settings 0x%08" PRIX32 ")\n",
                known - FirmwareCompatibilityTable, known->settings);
  } else {
    std::printf("release:                       %s\n", NeedsAutoDowngrade(ReleaseFromHeader(h)) ? "auto downgrade (versions from the header)"
                                                                                  : "no record conversion needed");
  }
  std::printf("signature:                     %s\n", SignatureText(signature).c_str());
  if (check.refusals.empty()) {
    std::printf("verdict:                       the update service takes the image\n");
    return cli::kSuccess;
  }
  std::string reasons;
  for (const std::string& refusal : check.refusals) reasons += (reasons.empty() ? "" : "; ") + refusal;
  std::printf("verdict:                       REFUSED by the update service: %s\n", reasons.c_str());
  return cli::kFailure;
}

int Info(const cli::Arguments& arguments) {
  bool json = false;
  SignatureReport signature;
  for (const auto& [id, value] : arguments.options) {
    json = json || id == kJson;
    if (id == kKeys) signature.keys_dir = value;
  }
  const std::string& path = arguments.operands[0];
  std::vector<uint8_t> image;
  std::string error;
  // The size first: no image is larger than a header may say, and a huge
  // file is refused without reading it.
  if (!ReadWholeFile(path, &image, &error, kFirmwareMaxSize)) {
    if (json) std::printf("%s\n", nlohmann::ordered_json({{"file", path}, {"error", error}}).dump(2).c_str());
    return cli::Fail(kTool, "cannot read '" + path + "': " + error);
  }
  ImageCheck check = CheckImage(image.data(), image.size());
  if (!signature.keys_dir.empty()) {
    signature.folder = ReadKeyFolder(signature.keys_dir.c_str());
    if (signature.folder.list_error != 0)
      cli::Note(kTool, "cannot list '" + signature.keys_dir + "': " + std::strerror(signature.folder.list_error));
    for (const std::string& name : signature.folder.ignored)
      cli::Note(kTool, "ignored " + signature.keys_dir + "/" + name + ": not an Ed25519 public key in PEM");
  }
  signature.info = InspectImageSignature(image.data(), image.size(),
                                         signature.keys_dir.empty() ? nullptr : &signature.folder.keys);
  if (signature.folder.required && signature.info.verdict != SignatureVerdict::kVerified)
    check.refusals.push_back(std::string("signature: ") + VerdictText(signature.info.verdict));
  return json ? InfoJson(path, image, check, signature) : InfoText(path, image, check, signature);
}

// Writes a new file of the given mode, never over an existing one (a key
// pair is not replaced by accident).
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!file.ok() || ::fchmod(file.get(), mode) != 0 || !WriteAll(file.get(), text.data(), text.size()) ||
      !file.Close()) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

int Keygen(const cli::Arguments& arguments) {
  std::string name;
  for (const auto& [id, value] : arguments.options)
    if (id == kOut) name = value;
  if (name.empty()) return cli::BadUsage(kTool, "keygen needs --out NAME (see 'fwimage keygen --help')");
  std::string private_pem, public_pem, error;
  Ed25519PublicKey public_key{};
  KeyId key_id{};
  if (!GenerateEd25519Key(&private_pem, &public_pem) || !Ed25519PublicKeyOfPrivate(private_pem, &public_key) ||
      !KeyIdOf(public_key, &key_id))
    return cli::Fail(kTool, "the crypto library could not make a key");
  const std::string private_path = name + ".key", public_path = name + ".pem";
  if (!WriteNewFile(private_path, private_pem, 0600, &error))
    return cli::Fail(kTool, "cannot write '" + private_path + "': " + error);
  if (!WriteNewFile(public_path, public_pem, 0644, &error)) {
    ::unlink(private_path.c_str());
    return cli::Fail(kTool, "cannot write '" + public_path + "': " + error);
  }
  cli::Note(kTool, "wrote " + private_path + " (private, keep it off the devices) and " + public_path +
                       " (public, for the devices' trusted key folder)");
  std::printf("%s\n", KeyIdText(key_id).c_str());
  return cli::kSuccess;
}

int Sign(const cli::Arguments& arguments) {
  std::string key;
  for (const auto& [id, value] : arguments.options)
    if (id == kKey) key = value;
  if (key.empty()) return cli::BadUsage(kTool, "sign needs --key NAME.key (see 'fwimage sign --help')");
  const std::string &in = arguments.operands[0], &out = arguments.operands[1];
  std::vector<uint8_t> image;
  std::string error;
  if (!ReadWholeFile(in, &image, &error, kFirmwareMaxSize)) return cli::Fail(kTool, "cannot read '" + in + "': " + error);
  if (!SignImage(&image, key, &error)) return cli::Fail(kTool, "cannot sign '" + in + "': " + error);
  if (!WriteWholeFile(out, image, &error)) return cli::Fail(kTool, "cannot write '" + out + "': " + error);
  const ImageSignatureInfo info = InspectImageSignature(image.data(), image.size(), nullptr);
  cli::Note(kTool, "wrote " + out + ": " + std::to_string(image.size() / kBlockSize) + " blocks, signed by key id " +
                       KeyIdText(info.key_id));
  return cli::kSuccess;
}

constexpr const char* kKeygenDetails =
    "Makes an Ed25519 key pair: NAME.key, the private key (PKCS#8 PEM, mode 0600), and\n"
    "NAME.pem, the public key (SubjectPublicKeyInfo PEM) that goes into a device's trusted\n"
    "key folder. Prints the key id. Never replaces an existing file.\n"
    "Exit status: 0 written, 1 not written, 2 bad usage.\n";

constexpr const char* kSignDetails =
    "Signs the image IN with the private key and writes OUT: the signature block becomes the\n"
    "image's last block (added, or replaced when IN is signed already), and the image keeps\n"
    "its checksum, so a known release stays known.\n"
    "Exit status: 0 written, 1 IN unreadable, not an image whose checksum holds, no room\n"
    "for the block, a bad key or OUT not written, 2 bad usage.\n";

const std::vector<cli::Command> kCommands = {
    {"build", "(--payload FILE | --payload-size BYTES) --out FILE [options]",
     "write an image that the update service takes, or one that it refuses in a chosen way", kBuildDetails,
     BuildOptions(), 0, 0, Build},
    {"info", "[--json] [--keys DIR] IMAGE", "print an image's header and whether the update service would take it",
     kInfoDetails, {{"json", false, kJson}, {"keys", true, kKeys}}, 1, 1, Info},
    {"keygen", "--out NAME", "make a signing key pair: NAME.key (private) and NAME.pem (public)", kKeygenDetails,
     {{"out", true, kOut}}, 0, 0, Keygen},
    {"sign", "--key NAME.key IN OUT", "sign an existing image", kSignDetails, {{"key", true, kKey}}, 2, 2, Sign},
};

const cli::Tool kFwimage = {kTool, "Builds and inspects firmware images for the update service.", &kCommands, nullptr};

}  // namespace

int main(int argc, char** argv) { return cli::RunTool(kFwimage, argc, argv); }
