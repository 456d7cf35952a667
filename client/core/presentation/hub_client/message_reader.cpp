// Readers of the hub's text messages, on the connection library's strict
// record reader.
#include "connections/records/json_reader.h"
#include "presentation/hub_client/messages.h"

#include <array>
#include <limits>

namespace telvo::presentation::hub_client {
namespace {

using connections::JsonValue;
using connections::RecordFields;

// The readers below address members by their position in these tables, not by name: 7 is publicKey
// here. Inserting or moving a name shifts the numbers after it, so the table and its reader must
// change together. Raising the array size without adding a name would leave an empty key at the
// end.
constexpr std::array<std::string_view, 11> kRosterKeys = {"id",      "name",      "email",  "deviceId",
                                                          "state",   "joined",    "invited", "publicKey",
                                                          "hand",    "handAt",    "speaking"};
constexpr std::array<std::string_view, 12> kPresenterKeys = {"type",     "attendees", "locked", "maxAttendees",
                                                             "reason",   "message",   "from",   "fromName",
                                                             "to",       "epoch",     "sealed", "at"};
// Position 12 is slot and 17 is enabled, the last one; read_attendee uses these numbers.
constexpr std::array<std::string_view, 18> kAttendeeKeys = {
    "type",   "state",  "title",  "presenterName", "presenterOnline", "online", "paused",   "epoch", "ephemeral",
    "sealed", "raised", "allowed", "slot",         "from",            "fromName", "to",     "at",    "enabled"};
constexpr std::array<std::string_view, 4> kStreamConfigKeys = {"width", "height", "fps", "audio"};

// The parser keeps negative and unsigned integers apart, so each kind has its own path to int64_t.
// Every other kind is a type error.
common::Result<std::int64_t> read_i64(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Negative) return v.negative_value;
  if (v.kind == JsonValue::Kind::Unsigned) {
    // 9223372036854775807 is the largest value that passes. One more would turn negative in the
    // cast below, so it is refused with its place in the text.
    if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return common::fail("invalid value: integer out of range, expected i64" + v.where());
    }
    return static_cast<std::int64_t>(v.unsigned_value);
  }
  return std::unexpected(connections::invalid_type(v, "a signed integer"));
}

common::Result<std::uint8_t> read_u8(const JsonValue& v) {
  auto n = connections::read_count(v);
  if (!n) return std::unexpected(n.error());
  // 255 passes and 256 is refused; without the check the cast would turn 256 into slot 0.
  if (*n > 255) return common::fail("invalid value: integer out of range, expected u8" + v.where());
  return static_cast<std::uint8_t>(*n);
}

// A member with a default: the default when absent, else `read`'s value.
template <typename T, typename Read>
common::Result<T> value_or(const RecordFields& f, std::size_t i, T fallback, Read read) {
  // Only an absent member gets the default. One that is present but of the wrong type or out of
  // range is still an error, so bad input is not mistaken for a missing value.
  if (f.get(i) == nullptr) return fallback;
  return f.field<T>(i, read);
}

// The first six members have no default here, while the rest fall back to false, empty text or 0.
// An entry without a publicKey therefore reads as one with an empty key, not as a failure.
common::Result<RosterEntry> read_roster_entry(const JsonValue& v) {
  auto f = RecordFields::gather(v, "RosterEntry", kRosterKeys);
  if (!f) return std::unexpected(f.error());
  RosterEntry e;
  TELVO_TAKE(e.id, f->text(0));
  TELVO_TAKE(e.name, f->text(1));
  TELVO_TAKE(e.email, f->text(2));
  TELVO_TAKE(e.device_id, f->text(3));
  TELVO_TAKE(e.state, f->text(4));
  TELVO_TAKE(e.joined, f->field<std::int64_t>(5, read_i64));
  TELVO_TAKE(e.invited, f->flag_or(6, false));
  TELVO_TAKE(e.public_key, f->text_or(7, ""));
  TELVO_TAKE(e.hand, f->flag_or(8, false));
  // A handAt of 0 can mean that the member was absent, so the hand flag has to be read beside it.
  TELVO_TAKE(e.hand_at, value_or<std::int64_t>(*f, 9, 0, read_i64));
  TELVO_TAKE(e.speaking, f->flag_or(10, false));
  return e;
}

// One flat record serves all message types sent to a presenter. Only the type is read without a
// default, so a caller must look at it first: an epoch of 0 or an empty text may simply mean that
// this type has no such member.
common::Result<PresenterHubMessage> read_presenter(const JsonValue& v) {
  auto f = RecordFields::gather(v, "HubMessage", kPresenterKeys);
  if (!f) return std::unexpected(f.error());
  PresenterHubMessage m;
  TELVO_TAKE(m.type, f->text(0));
  // The list is read entry by entry with read_roster_entry. An absent list and an empty one give
  // the same result, an empty vector.
  TELVO_TAKE(m.attendees, value_or<std::vector<RosterEntry>>(*f, 1, {}, [](const JsonValue& list) {
               return connections::read_list<RosterEntry>(list, read_roster_entry);
             }));
  TELVO_TAKE(m.locked, f->flag_or(2, false));
  TELVO_TAKE(m.max_attendees, value_or<std::uint32_t>(*f, 3, 0, connections::read_u32));
  TELVO_TAKE(m.reason, f->text_or(4, ""));
  TELVO_TAKE(m.message, f->text_or(5, ""));
  TELVO_TAKE(m.from, f->text_or(6, ""));
  TELVO_TAKE(m.from_name, f->text_or(7, ""));
  TELVO_TAKE(m.to, f->text_or(8, ""));
  TELVO_TAKE(m.epoch, value_or<std::uint32_t>(*f, 9, 0, connections::read_u32));
  TELVO_TAKE(m.sealed, f->text_or(10, ""));
  TELVO_TAKE(m.at, value_or<std::int64_t>(*f, 11, 0, read_i64));
  return m;
}

// Built like read_presenter, with one flat record and defaults for everything but the type. The
// epoch, ephemeral and sealed members have the same names as the parts of a key delivery.
common::Result<AttendeeHubMessage> read_attendee(const JsonValue& v) {
  auto f = RecordFields::gather(v, "HubMessage", kAttendeeKeys);
  if (!f) return std::unexpected(f.error());
  AttendeeHubMessage m;
  TELVO_TAKE(m.type, f->text(0));
  TELVO_TAKE(m.state, f->text_or(1, ""));
  TELVO_TAKE(m.title, f->text_or(2, ""));
  TELVO_TAKE(m.presenter_name, f->text_or(3, ""));
  // Kept optional, unlike the flags around it, so that an absent member can be told from an
  // explicit false.
  TELVO_TAKE(m.presenter_online, f->optional_field<bool>(4, connections::read_flag));
  TELVO_TAKE(m.online, f->flag_or(5, false));
  TELVO_TAKE(m.paused, f->flag_or(6, false));
  TELVO_TAKE(m.epoch, value_or<std::uint32_t>(*f, 7, 0, connections::read_u32));
  TELVO_TAKE(m.ephemeral, f->text_or(8, ""));
  TELVO_TAKE(m.sealed, f->text_or(9, ""));
  TELVO_TAKE(m.raised, f->flag_or(10, false));
  TELVO_TAKE(m.allowed, f->flag_or(11, false));
  // Goes through read_u8, so a slot above 255 refuses the whole message instead of being cut down
  // to another slot.
  TELVO_TAKE(m.slot, value_or<std::uint8_t>(*f, 12, 0, read_u8));
  TELVO_TAKE(m.from, f->text_or(13, ""));
  TELVO_TAKE(m.from_name, f->text_or(14, ""));
  TELVO_TAKE(m.to, f->text_or(15, ""));
  TELVO_TAKE(m.at, value_or<std::int64_t>(*f, 16, 0, read_i64));
  TELVO_TAKE(m.enabled, f->flag_or(17, false));
  return m;
}

// Width, height and frame rate are read without defaults. Only audio may be missing, and it stays
// distinct from an empty text.
common::Result<StreamConfig> read_config(const JsonValue& v) {
  auto f = RecordFields::gather(v, "StreamConfig", kStreamConfigKeys);
  if (!f) return std::unexpected(f.error());
  StreamConfig c;
  TELVO_TAKE(c.width, f->field<std::uint32_t>(0, connections::read_u32));
  TELVO_TAKE(c.height, f->field<std::uint32_t>(1, connections::read_u32));
  TELVO_TAKE(c.fps, f->field<std::uint32_t>(2, connections::read_u32));
  TELVO_TAKE(c.audio, f->optional_text(3));
  return c;
}

// A hub text is one object (or its array form): any other JSON value is
// refused before the record is read.
template <typename T, typename Read>
common::Result<T> read_document(std::string_view text, Read read) {
  auto doc = connections::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  // Reports the wrong kind against the whole document, before a record reader sees it: a bare
  // number or string ends here.
  if (doc->kind != JsonValue::Kind::Object && doc->kind != JsonValue::Kind::Array) {
    return std::unexpected(connections::invalid_type(*doc, "an object"));
  }
  return connections::decode_in_order(read, *doc);
}

}  // namespace

common::Result<PresenterHubMessage> read_presenter_message(std::string_view text) {
  return read_document<PresenterHubMessage>(text, read_presenter);
}

common::Result<AttendeeHubMessage> read_attendee_message(std::string_view text) {
  return read_document<AttendeeHubMessage>(text, read_attendee);
}

// The payload arrives as bytes and is viewed as characters without a copy, so the span must stay
// valid during the call. Apart from that it takes the same path as the hub's texts.
common::Result<StreamConfig> read_stream_config(std::span<const std::uint8_t> payload) {
  return read_document<StreamConfig>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                                     read_config);
}

}  // namespace telvo::presentation::hub_client
