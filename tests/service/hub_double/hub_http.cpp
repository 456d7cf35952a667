#include "service/hub_double/hub_http.h"

#include <nlohmann/json.hpp>

namespace telvo::testing {
namespace {

using nlohmann::json;

HubHttpReply ok(const json& body) { return {200, body.dump()}; }
HubHttpReply error(unsigned status, const std::string& text) { return {status, error_body(text)}; }

json lookup_of(const HubPresentation& p) {
  return {{"id", p.id}, {"code", p.code}, {"title", p.title}, {"presenterName", p.presenter_name},
          {"locked", p.locked}};
}

}  // namespace

std::string error_body(const std::string& text) { return json{{"error", text}}.dump(); }

HubHttpReply answer_http(HubState& state, const std::optional<HubUser>& user, const HubHttpRecord& request) {
  if (!user) return error(401, "Sign in to use presentations");
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string query = request.target.find('?') == std::string::npos
                                ? std::string()
                                : request.target.substr(request.target.find('?') + 1);
  const json body = request.method == "POST" ? json::parse(request.body, nullptr, false) : json();
  if (request.method == "POST" && !body.is_object()) return error(400, "Invalid request body");
  const auto text = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto list = [&](const char* key) {
    std::vector<std::string> out;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
  };

  if (request.method == "GET" && path == "/api/presentations/invitations") {
    json items = json::array();
    for (const auto* p : state.invitations_of(*user)) {
      items.push_back({{"id", p->id}, {"code", p->code}, {"title", p->title}, {"presenterName", p->presenter_name},
                       {"presenterEmail", p->presenter_email}});
    }
    return ok({{"invitations", items}});
  }
  if (request.method == "POST" && path == "/api/presentations/create") {
    const auto& p = state.create(*user, request.header("X-Device-Token").value_or(""), text("title"));
    return ok({{"id", p.id}, {"code", p.code}, {"title", p.title}, {"maxAttendees", p.max_attendees}});
  }
  if (request.method == "POST" && path == "/api/presentations/invite") {
    const HubPresentation* p = state.find(text("id"));
    if (p == nullptr) return error(404, "Presentation not found");
    if (p->presenter_token != request.header("X-Device-Token").value_or("")) {
      return error(403, "Only the presenter can invite");
    }
    auto invited = state.invite(text("id"), list("deviceIds"), list("emails"));
    return ok({{"invited", invited.value_or(0)}});
  }
  if (request.method == "GET" && path == "/api/presentations/lookup") {
    const std::string code = query.starts_with("code=") ? query.substr(5) : std::string();
    const HubPresentation* p = state.find_code(code);
    if (p == nullptr) return error(404, "No presentation has this code");
    return ok(lookup_of(*p));
  }
  if (request.method == "POST" && path == "/api/presentations/decline") {
    if (!state.decline(*user, text("id"))) return error(404, "Presentation not found");
    return ok(json::object());
  }
  return error(404, "Not found");
}

}  // namespace telvo::testing
