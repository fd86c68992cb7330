// The framework's components: ownership, and the handlers that a description's events name.
#include "framework/Framework.h"

namespace framework {

// Both kinds of handler share one map, so a later Add under the same name replaces the earlier
// handler even if its event type differs.
void HandlerTable::Add(const std::string& name, TNotifyEvent handler) {
  handlers_[name] = std::move(handler);
}
void HandlerTable::Add(const std::string& name, TCloseQueryEvent handler) {
  handlers_[name] = std::move(handler);
}

namespace {

// The variant tells a name that is missing from one registered with the other signature, and each
// gets its own message.
template <class Event>
Event FindHandler(const std::map<std::string, std::variant<TNotifyEvent, TCloseQueryEvent>>& handlers,
                  const DescriptionProperty& property) {
  const auto found = handlers.find(property.value);
  if (found == handlers.end()) FailProperty(property, "the form has no method " + property.value);
  const Event* event = std::get_if<Event>(&found->second);
  if (!event) FailProperty(property, "the method " + property.value + " does not fit this event");
  return *event;
}

}  // namespace

TNotifyEvent HandlerTable::Notify(const DescriptionProperty& property) const {
  return FindHandler<TNotifyEvent>(handlers_, property);
}

TCloseQueryEvent HandlerTable::CloseQuery(const DescriptionProperty& property) const {
  return FindHandler<TCloseQueryEvent>(handlers_, property);
}

TComponent::~TComponent() { DestroyComponents(); }

// Pops from the back, so the component adopted last is destroyed first.
void TComponent::DestroyComponents() {
  while (!components_.empty()) components_.pop_back();
}

// The end of the chain: derived classes try their own names and pass the rest up, so a name that
// none of them knows fails here.
void TComponent::ApplyProperty(const DescriptionProperty& property, const HandlerTable&) {
  FailProperty(property, "unknown property of " + std::string(KindName()));
}

// The component stays owned here; the returned pointer is only borrowed.
TComponent* TComponent::Adopt(std::unique_ptr<TComponent> component) {
  components_.push_back(std::move(component));
  return components_.back().get();
}

}  // namespace framework
