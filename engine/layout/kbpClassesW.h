// The small object model the engine's public surface is written in: a root class for
// every event sender, and components that may own other components and free them with
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbp {

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

// A stream of bytes. Counts are bytes; Seek returns the new position.
class TStream : public TObject {
 public:
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;
};

// A component with an optional owner. The owner destroys the components it owns when it
// is destroyed itself; a component destroyed first leaves its owner's list.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  [[nodiscard]] TComponent* Owner() const { return owner_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Component state flags of the Delphi streaming model. Nothing in this program loads
  // components from a stream or designs them, but setters that must behave differently
  // while that happens ask here.
  [[nodiscard]] bool Loading() const { return loading_; }
  [[nodiscard]] bool Designing() const { return designing_; }

  [[nodiscard]] const std::vector<TComponent*>& Components() const { return components_; }

 private:
  void Insert(TComponent* child);
  void Remove(TComponent* child);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::string name_;
  bool loading_ = false;
  bool designing_ = false;
};

}  // namespace kbp
