// The generated JTL-Wawi shop behind JtlSim: master data, sales orders with their
// line items, returns and accounting documents. Everything is a pure function of
// the seed, the order count and the date span. Orders are not kept in memory: an
// order is generated from its position whenever it is read, so 100,000 orders cost
// a few megabytes (their creation times and the returns and documents).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::sim {

// Points in time inside the shop are Unix milliseconds (UTC).
using Millis = int64_t;

struct Address {
  int64_t id = 0;
  std::string company, firstName, lastName, street, postalCode, city, state, countryIso, countryName, emailAddress,
      phoneNumber;
};

struct LineItem {
  int64_t id = 0;
  int64_t salesOrderId = 0;
  int64_t itemId = 0;
  std::string name;
  std::string sku;
  int type = 0;
  double quantity = 0;
  double quantityDelivered = 0;
  double quantityReturned = 0;
  std::string salesUnit;
  double salesPriceNet = 0;
  double salesPriceGross = 0;
  double discount = 0;
  double purchasePriceNet = 0;
  double taxRate = 0;
  std::string notice;
};

// What an order was generated to show. Every value appears within any run of
// kFeatureCycle consecutive orders; orders outside the feature slots are ordinary.
enum class Feature {
  kOrdinary = -1,
  kPlain = 0,
  kSeveralTaxRates,
  kLineDiscount,
  kCoupon,
  kCouponCapped,
  kCouponOnlyGiftCard,
  kGiftCard,
  kFractionalQuantity,
  kDerivedGross,
  kNoArticle,
  kUnknownArticle,
  kMultipleShipping,
  kOddShipping,
  kSkippedTypes,
  kForeignCurrency,
  kCancelled,
  kPartial,
  kGuest,
  kMissingCustomer,
  kUnknownMethods,
  kOddCountry,
  kBlankExternalNumber,
  kMillis,
  kSameTime,
  kDelivered,
  kManyLines,
  kReturnCredited,
  kReturnUncredited,
  kReturnMixed,
  kReturnAndCreditNote,
  kCreditNote,
  kInvoiceCorrection,
  kCreditNoteCancelled,
  kCreditNoteWithoutSku,
  kChannelFirst,  // kChannelFirst + k: the k-th entry of the order channel table
};
inline constexpr int kFeatureCycle = 100;

struct Order {
  int64_t id = 0;
  int64_t genIndex = 0;  // the position it was generated from
  Feature feature = Feature::kOrdinary;
  std::string number, externalNumber, billingNumber;
  int64_t companyId = 1;
  int64_t customerId = 0;
  std::string customerVatId, merchantVatId;
  Address billing, shipment;
  Millis created = 0;
  int64_t paymentMethodId = 0;
  int paymentStatus = 0;
  double totalGrossAmount = 0;
  std::string currencyIso;
  double currencyFactor = 1;
  std::optional<Millis> dateOfPayment;
  double stillToPay = 0;
  int64_t shippingMethodId = 0;
  int deliveryCompleteStatus = 0;
  std::optional<Millis> shippingDate, estimatedDeliveryDate, deliveredDate;
  bool isCancelled = false;
  std::string languageIso;
  std::string salesChannelId;
  int transactionStatusId = 0;
  std::vector<LineItem> lines;
};

struct ReturnLine {
  int64_t id = 0;
  int64_t salesOrderId = 0;  // the order of the returned line
  int64_t salesOrderLineItemId = 0;
  int64_t itemId = 0;
  std::string name, sku;
  double quantity = 0;
  bool credit = false;
  int64_t returnReasonId = 0;
  std::string returnReasonComment;
  int64_t conditionId = 0;
  std::string conditionComment;
};

struct Return {
  int64_t id = 0;
  int64_t salesOrderId = 0;  // 0 when the lines belong to several orders
  std::string number;
  Millis returnDate = 0;
  std::vector<ReturnLine> lines;
  // The first return of the parcel this one was handed back in; 0 when alone.
  int64_t parcel = 0;
};

struct AccountingLine {
  std::optional<int64_t> itemId;
  int type = 0;
  std::string name;
  double quantity = 0;
  double vatRate = 0, vatAmount = 0, totalDiscountGrossAmount = 0, totalDiscountNetAmount = 0, totalGrossAmount = 0,
         totalNetAmount = 0;
  int sortOrder = 0;
};

enum DocumentType {
  kDocInvoice = 0,
  kDocCredit = 1,
  kDocInvoiceCorrection = 2,
  kDocInvoiceCancellation = 3,
  kDocCreditCancellation = 4,
  kDocInvoiceCorrectionCancellation = 5,
};

struct AccountingDocument {
  std::string documentNumber;
  int64_t documentId = 0;
  Millis documentDate = 0;
  int type = 0;
  std::optional<int64_t> salesOrderId;
  std::string salesOrderNumber, externalSalesOrderNumber, currencyIso;
  bool isCancelled = false;
  std::vector<AccountingLine> lines;
};

struct PaymentMethod {
  int64_t id;
  std::string name;
  bool isStandard, isActive;
};
struct NamedId {
  int64_t id;
  std::string name;
};
struct CustomerGroup {
  int64_t id;
  std::string name;
  bool isDefault;
};
struct Category {
  int64_t id;
  std::string name;
  int64_t parentId;
  int level;
  int sortNumber;
};
struct SalesChannel {
  std::string id;
  int type;
  std::string name;
};
struct CustomFieldDefinition {
  int64_t id;
  std::string name, groupName;
};
struct CategoryRef {
  int64_t id;
  std::string name;
};
struct CustomFieldValue {
  int64_t id;
  std::string json;  // the value as JSON text (any JSON type)
};
struct Component {
  int64_t itemId;
  double quantity;
};

struct Article {
  int64_t id = 0;
  std::string sku, name;
  int64_t manufacturerId = 0, productGroupId = 0, parentItemId = 0;
  std::vector<CategoryRef> categories;
  double shippingWeight = 0, itemWeight = 0;
  std::string gtin;
  std::vector<Component> components;
  std::vector<CustomFieldValue> customFields;
  // Not part of the article record; used to build order lines.
  int64_t grossCents = 0, purchaseCents = 0;
  double taxRate = 19;
  bool reducedRate = false;
  std::string salesUnit = "Stk";
  bool soldByMeasure = false;
};

struct Customer {
  int64_t id = 0;
  std::string number;
  int64_t groupId = 0, categoryId = 0;
};

class Shop {
 public:
  struct Params {
    uint64_t seed = 1;
    int64_t orders = 1000;
    Millis from = 0;  // creation time of the first order
    Millis to = 0;    // creation time of the last order
    // Above the 4 % the kinds give: shipped ordinary orders get a credited return
    // until about this share of all orders has one.
    int returnPercent = 0;
  };
  explicit Shop(Params p);

  const Params& params() const { return p_; }

  // Generated orders: position i in [0, OrderCount()) in ascending creation time.
  int64_t OrderCount() const { return int64_t(created_.size()); }
  int64_t OrderIdAt(int64_t i) const;
  Millis CreatedAt(int64_t i) const { return created_[size_t(i)]; }
  // The position of a generated order id, or -1.
  int64_t IndexOfId(int64_t id) const;
  // The first id after every generated one (ids of orders added later start here).
  int64_t NextFreeOrderId() const;
  Feature FeatureAt(int64_t i) const;
  // Builds the order at position genIndex. Positions at or beyond OrderCount() make
  // orders added later (fresh ones: not paid, not shipped).
  Order Generate(int64_t genIndex, int64_t id, Millis created) const;

  // Returns and documents of the generated orders, ascending by date then id.
  const std::vector<Return>& Returns() const { return returns_; }
  const std::vector<AccountingDocument>& Documents() const { return documents_; }
  int64_t NextFreeReturnId() const { return nextReturnId_; }
  int64_t NextFreeDocumentId() const { return nextDocumentId_; }

  // Master data.
  std::span<const PaymentMethod> PaymentMethods() const;
  std::span<const NamedId> ShippingMethods() const;
  std::span<const NamedId> ReturnReasons() const;
  std::span<const CustomerGroup> CustomerGroups() const;
  std::span<const NamedId> CustomerCategories() const;
  std::span<const NamedId> Manufacturers() const;
  std::span<const NamedId> ProductGroups() const;
  std::span<const SalesChannel> SalesChannels() const;
  std::span<const CustomFieldDefinition> CustomFieldDefinitions() const;
  const std::vector<Category>& Categories() const { return categories_; }
  const std::vector<Article>& Articles() const { return articles_; }
  const Article* FindArticle(int64_t id) const;

  // Customers: ids CustomerIdAt(0) ... CustomerIdAt(CustomerCount()-1), ascending.
  int64_t CustomerCount() const { return customerCount_; }
  int64_t CustomerIdAt(int64_t i) const { return kFirstCustomerId + i; }
  std::optional<Customer> FindCustomer(int64_t id) const;

  // Builds the return and document lines of an order for mutations and for the
  // generated refunds; shared so that both look alike.
  static ReturnLine ReturnLineFor(const LineItem& line, int64_t id, double quantity, bool credit, int64_t reasonId,
                                  std::string comment);
  static AccountingLine AccountingLineFor(const LineItem& line, double quantity, int sortOrder);

  static constexpr int64_t kFirstCustomerId = 10001;

 private:
  void buildArticles();
  void buildCategories();
  void buildRefunds();
  void addLine(Order& o, LineItem l) const;
  LineItem productLine(const Order& o, const Article& a, double quantity, uint64_t salt) const;

  Params p_;
  std::vector<Millis> created_;
  std::vector<Article> articles_;
  std::vector<Category> categories_;
  std::vector<Return> returns_;
  std::vector<AccountingDocument> documents_;
  int64_t customerCount_ = 0;
  int64_t nextReturnId_ = 0, nextDocumentId_ = 0;
};

// The names of the traits FindOrders understands, and whether an order has one.
std::span<const std::string_view> TraitNames();
bool HasTrait(const Order& o, std::string_view trait);
bool IsTraitName(std::string_view trait);

}  // namespace tandril::sim
