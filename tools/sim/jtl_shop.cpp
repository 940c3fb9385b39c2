/*
 * Derives a whole simulated shop from a seed and an order count. The constructor fixes the
 * creation times, then fills categories, articles and refunds in that order, since articles look
 * up category names and refunds need finished orders. Orders are not stored: Generate rebuilds one
 * from its index with a random stream of its own, and buildRefunds calls it for the orders that
 * get a return or a document. An order's position in a repeating cycle picks the special case it
 * shows, and the trait functions at the end let callers find orders by that case or by current
 * state.
 */
#include "sim/jtl_shop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/rng.h"

namespace tandril::sim {
namespace {

constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kHour = 60 * kMinute;
constexpr Millis kDay = 24 * kHour;
// Starting points of the number ranges. Orders take three ids per index from here, while returns
// and documents count up one by one in buildRefunds, and their printed numbers are the distance
// from the first id plus one, so document 500001 ends in 0000001.
constexpr int64_t kFirstOrderId = 100000;
constexpr int64_t kFirstReturnId = 800001;
constexpr int64_t kFirstDocumentId = 500001;
// Lines for articles missing from the pool use ids from here on. FindArticle returns null for them
// because they lie far beyond the 150 pool articles, whose ids end at 2000 + 7 * 149 = 3043.
constexpr int64_t kUnknownArticleBase = 999001;
constexpr int64_t kArticleWithoutSku = 13;  // position in the article pool

// Rounds money to cents; std::round takes halves away from zero, so negative amounts mirror
// positive ones.
double Round2(double v) { return std::round(v * 100) / 100; }
double Round4(double v) { return std::round(v * 10000) / 10000; }

// ---- master data ------------------------------------------------------------

const std::array<PaymentMethod, 8> kPaymentMethods{{
    {1, "PayPal", false, true},
    {2, "Vorkasse", true, true},
    {3, "Rechnung", false, true},
    {4, "Kreditkarte", false, true},
    {5, "Amazon Pay", false, true},
    {6, "Nachnahme", false, false},
    {7, "Barzahlung", false, true},
    {8, "Klarna", false, true},
}};
// Ids must stay consecutive from 1, because kShippingCents is indexed by method id. Method 4 also
// has a rule of its own in Generate: it gets no shipping line.
const std::array<NamedId, 6> kShippingMethods{{
    {1, "DHL Paket"},
    {2, "DPD Classic"},
    {3, "Hermes"},
    {4, "Abholung"},
    {5, "UPS Express"},
    {6, "Deutsche Post Brief"},
}};
// Shipping charge per method in cents (index = method id).
constexpr std::array<int64_t, 7> kShippingCents{0, 490, 590, 395, 0, 1290, 160};
// Ids run from 1 without gaps. buildRefunds relies on that when it draws a reason as 1 plus a
// random index below the size of this list.
const std::array<NamedId, 6> kReturnReasons{{
    {1, "Gefällt nicht"},
    {2, "Defekt"},
    {3, "Falsche Größe"},
    {4, "Falscher Artikel geliefert"},
    {5, "Zu spät geliefert"},
    {6, "Sonstiges"},
}};
// The blanks around the last name are part of the data, so a reader of the list sees an untrimmed
// name.
const std::array<CustomerGroup, 4> kCustomerGroups{{
    {1, "Endkunden", true},
    {2, "Händler", false},
    {3, "VIP", false},
    {4, "  Mitarbeiter ", false},
}};
const std::array<NamedId, 3> kCustomerCategories{{{1, "Neukunde"}, {2, "Stammkunde"}, {3, "B2B"}}};
// Manufacturer 5 has an empty name. Articles also use maker 0 and maker 99, which have no entry
// here.
const std::array<NamedId, 6> kManufacturers{{
    {1, "Nordwind"},
    {2, "Alpenglück"},
    {3, "Sonnenhof"},
    {4, "Kernig & Co"},
    {5, ""},
    {6, "Tessiner Manufaktur"},
}};
// Group 3 has padded blanks and group 4 consists of blanks, so a lookup by id succeeds and still
// yields no usable name. Some articles point to group 99, which has no entry.
const std::array<NamedId, 5> kProductGroups{{
    {1, "Textil"},
    {2, "Elektro"},
    {3, "  Haushalt  "},
    {4, "   "},
    {5, "Geschenk"},
}};
// One channel of every family the channel resolution distinguishes.
const std::array<SalesChannel, 13> kSalesChannels{{
    {"1-1-0", 1, "JTL-Wawi"},
    {"2-1-1", 2, "Onlineshop Hauptshop"},
    {"2-1-2", 10, "JTL-BI Auswertung"},
    {"3-5", 3, "XML-Import"},
    {"3-9", 3, "REST-API"},
    {"4-1-1", 4, "JTL-Fulfillment Network"},
    {"5-30-0", 5, "eBay"},
    {"5-31-12", 5, "eBay Händlerkonto 12"},
    {"6-50", 6, "Amazon"},
    {"7-51-3", 7, "Amazon DE Konto 3"},
    {"8-140-1", 8, "Unicorn"},
    {"9-7-3-0", 9, "JTL-POS Filiale 3"},
    {"11-1-4-7", 11, "SCX Kaufland"},
}};
// Channel ids orders carry: the listed ones, then ids the list lacks (resolved by
// family rules or not at all) and ids that are no channel ids.
const std::array<std::string_view, 26> kOrderChannels{
    "1-1-0",    "2-1-1",    "2-1-2",   "3-5",      "3-9",     "4-1-1",   "5-30-0", "5-31-12", "6-50",
    "7-51-3",   "8-140-1",  "9-7-3-0", "11-1-4-7", "5-30-12", "5-30-99", "6-50-3", "9-7-3",   "9-7-0",
    "11-1-5-7", "11-1-4-9", "3-7",     "2-1-9",    "8-140-2", "12-1-0",  "abc",    "",
};
struct WeightedChannel {
  std::string_view id;
  int weight;
};
// The weights add up to 100, matching the draw from 0 to 99 in Generate. With a smaller sum the
// highest draws would run off the end and leave the order without a channel.
const std::array<WeightedChannel, 11> kOrdinaryChannels{{
    {"2-1-1", 45},
    {"1-1-0", 10},
    {"5-31-12", 10},
    {"7-51-3", 10},
    {"6-50", 5},
    {"11-1-4-7", 5},
    {"9-7-3-0", 5},
    {"3-9", 4},
    {"2-1-2", 3},
    {"4-1-1", 2},
    {"5-30-0", 1},
}};
// Fields 1 and 6 have the same name once case and blanks are ignored, and some textile articles
// carry both. Field 4 is nameless and no article in the pool uses it.
const std::array<CustomFieldDefinition, 6> kCustomFields{{
    {1, "Material", "Artikel"},
    {2, "Farbe", "Artikel"},
    {3, "Saison", "Marketing"},
    {4, "", "Intern"},
    {5, "Pflegehinweis", "Artikel"},
    {6, " MATERIAL ", "Import"},
}};

struct City {
  const char *postal, *city, *state, *iso, *country;
};
// The position in this table matters: Generate picks cities by index, expects the German ones at 0
// to 4, and keeps a currency table with one entry per row here. The last row has its country code
// in lower case.
const std::array<City, 14> kCities{{
    {"10115", "Berlin", "", "DE", "Deutschland"},
    {"20095", "Hamburg", "", "DE", "Deutschland"},
    {"80331", "München", "Bayern", "DE", "Deutschland"},
    {"50667", "Köln", "", "DE", "Deutschland"},
    {"04109", "Leipzig", "Sachsen", "DE", "Deutschland"},
    {"1010", "Wien", "", "AT", "Österreich"},
    {"75001", "Paris", "", "FR", "Frankreich"},
    {"1012", "Amsterdam", "", "NL", "Niederlande"},
    {"8001", "Zürich", "ZH", "CH", "Schweiz"},
    {"SW1A 1AA", "London", "", "GB", "Vereinigtes Königreich"},
    {"10001", "New York", "NY", "US", "Vereinigte Staaten"},
    {"00-001", "Warszawa", "", "PL", "Polen"},
    {"9490", "Vaduz", "", "LI", "Liechtenstein"},
    {"01067", "Dresden", "Sachsen", "de", "Deutschland"},
}};
// These must follow the rows of kCities; inserting a city before them shifts each one.
constexpr int kCityZurich = 8, kCityLondon = 9, kCityNewYork = 10, kCityWarsaw = 11, kCityVaduz = 12, kCityLowerDe = 13;

struct Currency {
  const char* iso;
  double factor, standardRate, reducedRate;
};
// EUR must stay first, since productLine falls back to entry 0, and the order must match the
// currency indexes in Generate. The factor is handed to the order but not applied to prices: an
// article at 19.90 is sold for 19.90 in each currency, and just the tax rates change.
const std::array<Currency, 5> kCurrencies{{
    {"EUR", 1, 19, 7},
    {"CHF", 0.96, 8.1, 2.6},
    {"GBP", 0.86, 20, 5},
    {"USD", 1.08, 0, 0},
    {"PLN", 4.31, 23, 8},
}};

const std::array<const char*, 16> kFirstNames{"Anna", "Ben",   "Clara", "David", "Emma", "Felix", "Greta", "Hannes",
                                              "Ida",  "Jonas", "Klara", "Lukas", "Mia",  "Noah",  "Olga",  "Paul"};
const std::array<const char*, 12> kLastNames{"Müller", "Schmidt", "Schneider", "Fischer",  "Weber", "Meyer",
                                             "Wagner", "Becker",  "Schulz",    "Hoffmann", "Koch",  "Richter"};
const std::array<const char*, 6> kStreets{"Hauptstraße 1",  "Bahnhofstraße 12", "Gartenweg 3a",
                                          "Lindenallee 27", "Am Markt 5",       "Rosenstraße 48"};
const std::array<const char*, 4> kCompanies{"Muster GmbH", "Beispiel AG", "Nordlicht KG", "Kontor & Söhne"};

// Line-item types the order mapping ignores.
constexpr std::array<int, 10> kSkippedTypes{5, 8, 10, 12, 13, 14, 15, 16, 21, -1};
const std::array<const char*, 10> kSkippedNames{"Verpackung", "Trinkgeld",  "Pfand",   "Hinweis: Geschenkverpackung",
                                                "Zinsen",     "Mahngebühr", "Rundung", "Stücklistenkopf",
                                                "Zusatzinfo", "Korrektur"};

// The areas the article pool is made of.
struct Area {
  std::array<const char*, 6> nouns;
  // Leaf category ids, chosen by article position. An id may be repeated to fill the four places,
  // as with books, which all go to category 17.
  std::array<int64_t, 4> leaves;
  // Product group id; 0 leaves the articles of the area without a group.
  int64_t group;
  bool reduced;  // reduced tax rate
  bool measure;  // sold by weight or length
  const char* unit;
  // Bounds for the whole-euro part of the gross price. PriceCents puts an ending of 0 to 99 cents
  // on top, so 90 euros can become 90.99.
  int minEuro, maxEuro;
};
const std::array<Area, 6> kAreas{{
    {{"Leinenhemd", "Chino", "Sommerkleid", "Seidenbluse", "Wollpullover", "Jeans"},
     {3, 4, 6, 7},
     1,
     false,
     false,
     "Stk",
     15,
     90},
    {{"Bluetooth-Kopfhörer", "In-Ear-Hörer", "Ladekabel USB-C", "Powerbank", "Lautsprecher", "Adapter"},
     {10, 11, 12, 23},
     2,
     false,
     false,
     "Stk",
     9,
     199},
    {{"Kaffee Crema", "Teemischung Earl Grey", "Espressobohnen", "Kakao", "Gewürzmischung", "Kräutertee"},
     {15, 15, 14, 14},
     3,
     true,
     true,
     "kg",
     8,
     40},
    {{"Kochbuch", "Roman", "Reiseführer", "Bildband", "Kinderbuch", "Kalender"},
     {17, 17, 17, 17},
     0,
     true,
     false,
     "Stk",
     9,
     39},
    {{"Baumwollstoff", "Leinenstoff", "Jersey", "Samt", "Cord", "Musselin"},
     {19, 19, 19, 19},
     1,
     false,
     true,
     "m",
     8,
     25},
    {{"Duftkerze", "Geschenkbox", "Grußkarte", "Teelichthalter", "Vase", "Schale"},
     {16, 30, 31, 32},
     5,
     false,
     false,
     "Stk",
     5,
     40},
}};
const std::array<const char*, 5> kAdjectives{"Classic", "Slim", "Basic", "Premium", "Vintage"};

// ---- small helpers -------------------------------------------------------------

int64_t PriceCents(Rng& r, int minEuro, int maxEuro) {
  static constexpr std::array<int64_t, 4> kEndings{90, 99, 95, 0};
  return r.Range(minEuro, maxEuro) * 100 + kEndings[r.Below(kEndings.size())];
}

// The position within the feature cycle: orders that are kFeatureCycle apart show the same special
// case.
int Slot(int64_t genIndex) { return int(genIndex % kFeatureCycle); }

bool IsReturnFeature(Feature f) {
  return f == Feature::kReturnCredited || f == Feature::kReturnUncredited || f == Feature::kReturnMixed ||
         f == Feature::kReturnAndCreditNote;
}
// kReturnAndCreditNote counts here and in IsReturnFeature, because such an order gets a return as
// well as a credit note. buildRefunds therefore handles the two groups in separate steps rather
// than as alternatives.
bool IsDocumentFeature(Feature f) {
  return f == Feature::kReturnAndCreditNote || f == Feature::kCreditNote || f == Feature::kInvoiceCorrection ||
         f == Feature::kCreditNoteCancelled || f == Feature::kCreditNoteWithoutSku;
}
// Types 17 to 20 are the gift cards. They count as products, so they are delivered like goods and
// add to the value that earns free shipping.
bool IsProductType(int t) { return t == 0 || t == 1 || t == 11 || (t >= 17 && t <= 20); }
bool IsShippingType(int t) { return t == 2 || t == 6 || t == 9; }
bool IsCouponType(int t) { return t == 3 || t == 4 || t == 7; }

// A gross price of 0 means that it must be worked out from the net price: net 10 at 19 percent
// gives 11.90. A line that is really free has net 0 as well and stays at 0.
double GrossUnit(const LineItem& l) {
  return l.salesPriceGross != 0 ? l.salesPriceGross : l.salesPriceNet * (1 + l.taxRate / 100);
}

// Prices are given gross and the net is derived to four decimals, so 4.90 at 19 percent gives
// 4.1176. Code that changes the gross price or tax rate of a finished line has to set the net
// again, as Generate does in several cases.
LineItem PricedLine(int type, std::string name, std::string sku, double quantity, double gross, double rate) {
  LineItem l;
  l.type = type;
  l.name = std::move(name);
  l.sku = std::move(sku);
  l.quantity = quantity;
  l.salesPriceGross = gross;
  l.salesPriceNet = Round4(gross / (1 + rate / 100));
  l.taxRate = rate;
  l.salesUnit = "Stk";
  return l;
}

}  // namespace

// ---- construction ----------------------------------------------------------------

Shop::Shop(Params p) : p_(p) {
  const int64_t n = std::max<int64_t>(p_.orders, 0);
  created_.resize(size_t(n));
  Rng r(Mix(p_.seed, 0x7133));
  // A range that ends before it starts is treated as empty, which puts all orders at `from`.
  const Millis span = std::max<Millis>(p_.to - p_.from, 0);
  // Evenly spread, jittered within each gap, whole seconds; the first order is
  // created at `from` and the last at `to`.
  for (int64_t i = 0; i < n; ++i) {
    if (n == 1 || i == 0) {
      created_[size_t(i)] = p_.from;
      continue;
    }
    if (i == n - 1) {
      created_[size_t(i)] = p_.from + span;
      continue;
    }
    // The 128-bit product keeps a long span times a large index from overflowing before the
    // division.
    const Millis base = Millis((static_cast<__int128>(span) * i) / (n - 1));
    const Millis gap = span / (n - 1);
    // The jitter stays below four fifths of the gap, so no order overtakes the next. With five
    // orders over 100 seconds the gap is 25 seconds: order 1 falls from second 25 to below 45, and
    // order 2 starts at 50. A gap of 1 or less gets no jitter, which also keeps Below from being
    // called with 0.
    const Millis jitter = gap > 1 ? Millis(r.Below(uint64_t(gap * 4 / 5))) : 0;
    created_[size_t(i)] = p_.from + (base + jitter) / kSecond * kSecond;
  }
  // Runs after all times are set because it compares neighbours. The first and last orders are
  // left out so that the ends of the range stay exact. The 250 ms are added just when the order
  // still comes before its successor, so the times remain in ascending order.
  for (int64_t i = 1; i + 1 < n; ++i) {
    Feature f = FeatureAt(i);
    if (f == Feature::kSameTime) {
      created_[size_t(i)] = created_[size_t(i - 1)];
    } else if (f == Feature::kMillis && created_[size_t(i)] + 250 < created_[size_t(i + 1)]) {
      created_[size_t(i)] += 250;
    }
  }
  // One customer per three orders but at least 50: 90 orders give 50 customers and 300 orders give
  // 100.
  customerCount_ = std::max<int64_t>(50, n / 3);
  buildCategories();
  buildArticles();
  buildRefunds();
}

// Each index owns a block of three ids and the hash picks one, so ids rise with the index, have
// irregular gaps and can be turned back into an index without a table. Index 2 gets an id from
// 100006 to 100008.
int64_t Shop::OrderIdAt(int64_t i) const { return kFirstOrderId + 3 * i + int64_t(Mix(p_.seed, uint64_t(i)) % 3); }

// Division finds the block, and the comparison rejects the two ids in it that were not picked. For
// 100007 the index is 2, and the id is valid if OrderIdAt(2) returns just that. Returns -1 for ids
// of no generated order, including those past the last index.
int64_t Shop::IndexOfId(int64_t id) const {
  if (id < kFirstOrderId) return -1;
  int64_t i = (id - kFirstOrderId) / 3;
  if (i >= OrderCount() || OrderIdAt(i) != id) return -1;
  return i;
}

int64_t Shop::NextFreeOrderId() const { return OrderCount() == 0 ? kFirstOrderId : OrderIdAt(OrderCount() - 1) + 10; }

// The slot number is used directly as the enum value, so the enumerators must stay dense from 0.
// Slots from kChannelFirst on stand for one entry of kOrderChannels each, and the slots left over
// are ordinary. Growing that table therefore takes slots away from ordinary orders.
Feature Shop::FeatureAt(int64_t i) const {
  int s = Slot(i);
  int channels = int(Feature::kChannelFirst) + int(kOrderChannels.size());
  return s < channels ? Feature(s) : Feature::kOrdinary;
}

// This and the accessors below return views of constant tables, which stay valid for the whole
// run.
std::span<const PaymentMethod> Shop::PaymentMethods() const { return kPaymentMethods; }
std::span<const NamedId> Shop::ShippingMethods() const { return kShippingMethods; }
std::span<const NamedId> Shop::ReturnReasons() const { return kReturnReasons; }
std::span<const CustomerGroup> Shop::CustomerGroups() const { return kCustomerGroups; }
std::span<const NamedId> Shop::CustomerCategories() const { return kCustomerCategories; }
std::span<const NamedId> Shop::Manufacturers() const { return kManufacturers; }
std::span<const NamedId> Shop::ProductGroups() const { return kProductGroups; }
std::span<const SalesChannel> Shop::SalesChannels() const { return kSalesChannels; }
std::span<const CustomFieldDefinition> Shop::CustomFieldDefinitions() const { return kCustomFields; }

void Shop::buildCategories() {
  categories_ = {
      {1, "Bekleidung", 0, 1, 1},
      {2, "Herren", 1, 2, 1},
      {3, "Hemden", 2, 3, 1},
      {4, "Hosen", 2, 3, 2},
      {5, "Damen", 1, 2, 2},
      {6, "Kleider", 5, 3, 1},
      {7, "Blusen", 5, 3, 1},
      {8, "Elektronik", 0, 1, 2},
      {9, "Audio", 8, 2, 1},
      {10, "Kopfhörer", 9, 3, 1},
      {11, "In-Ear", 10, 4, 1},
      {12, "Zubehör", 8, 2, 2},
      {13, "Haushalt", 0, 1, 3},
      {14, "Küche", 13, 2, 1},
      {15, "Kaffee & Tee", 14, 3, 1},
      {16, "Geschenke", 0, 1, 4},
      {17, "Bücher", 0, 1, 5},
      {18, "Stoffe", 0, 1, 6},
      {19, "Meterware", 18, 2, 1},
      // A parent chain that loops, a parent that does not exist, a nameless entry.
      {20, "Schleife A", 21, 2, 1},
      {21, "Schleife B", 20, 2, 1},
      {22, "Verwaist", 999, 2, 1},
      {23, "", 12, 3, 1},
  };
  // Adds ids 30 to 39 under category 16. The last number runs against the ids: id 30 gets 10 and
  // id 39 gets 1, so sorting by it reverses the order of the ids.
  for (int k = 0; k < 10; ++k) categories_.push_back({30 + k, fmt::format("Kollektion {}", 2015 + k), 16, 2, 10 - k});
}

void Shop::buildArticles() {
  auto categoryName = [&](int64_t id) -> std::string {
    for (const auto& c : categories_)
      if (c.id == id) return c.name;
    return {};
  };
  // JTL renders a reference's name as the whole path when asked to.
  auto pathOf = [&](int64_t id) {
    std::vector<std::string> parts;
    for (int guard = 0; id != 0 && guard < 8; ++guard) {
      auto it = std::find_if(categories_.begin(), categories_.end(), [&](const Category& c) { return c.id == id; });
      if (it == categories_.end()) break;
      parts.insert(parts.begin(), it->name);
      id = it->parentId;
    }
    std::string out;
    for (const auto& s : parts) out += (out.empty() ? "" : " -> ") + s;
    return out;
  };
  static constexpr std::array<double, 5> kWeights{0.25, 0.5, 1.2, 3.75, 0.08};
  // Custom field values are stored as JSON text, so strings carry their own quotes and the empty
  // colour is a quoted empty string rather than no text.
  static constexpr std::array<const char*, 5> kColors{"\"rot\"", "\"blau\"", "\"  grün \"", "\"schwarz\"", "\"\""};
  static constexpr std::array<const char*, 4> kCare{"true", "null", "[\"30°\",\"schonend\"]", "{\"temp\":30}"};
  Rng r(Mix(p_.seed, 0xA871));
  // The count, ids and positions are tied together: FindArticle computes the position from the id,
  // Generate uses articles 1 and 13 by position, and buildRefunds uses 1, 6 and 11. Articles must
  // therefore stay in this order. Most properties follow from k by different remainders, so that
  // unusual values meet in varying combinations.
  const int count = 150;
  for (int k = 0; k < count; ++k) {
    const Area& area = kAreas[size_t(k % 6)];
    Article a;
    a.id = 2000 + 7 * k;
    a.sku = k == kArticleWithoutSku ? "" : fmt::format("ART-{:05d}", 10000 + k);
    // Area and noun repeat after 36 articles, so later rounds get a number. Article 0 is
    // "Leinenhemd Classic" and article 36 is "Leinenhemd Basic 2".
    a.name = fmt::format("{} {}", area.nouns[size_t((k / 6) % 6)], kAdjectives[size_t((k / 36 + k) % 5)]);
    if (k >= 36) a.name += fmt::format(" {}", k / 36 + 1);
    static constexpr std::array<int64_t, 7> kMakers{1, 2, 3, 4, 5, 6, 0};
    // Each fiftieth article names maker 99, which does not exist, and the 0 in the table stands
    // for no maker.
    a.manufacturerId = k % 50 == 49 ? 99 : kMakers[size_t(k % 7)];
    a.productGroupId = k % 11 == 10 ? 4 : (k % 13 == 12 ? 99 : area.group);
    int64_t leaf = area.leaves[size_t((k / 6) % 4)];
    // Each fifth article stores the full path as the category name and the others just the leaf's
    // name, so a reader has to cope with both forms.
    a.categories.push_back({leaf, k % 5 == 0 ? pathOf(leaf) : categoryName(leaf)});
    // These extra categories come on top of the leaf. Ids from 900 are missing from the category
    // tree, and the stored name may differ from the tree's, as with the nameless category 23. An
    // id can also occur twice: article 19 has leaf 23 with an empty name and then 23 again as
    // "Zubehör Sonder".
    if (k % 3 == 0) a.categories.push_back({16, "Geschenke"});
    if (k % 17 == 0) a.categories.push_back({900 + k, "Restposten -> Outlet"});
    if (k % 23 == 0) a.categories.push_back({20, "Schleife A"});
    if (k % 19 == 0) a.categories.push_back({23, "Zubehör Sonder"});
    if (k % 29 == 0) a.categories.push_back({22, "Verwaist"});
    a.shippingWeight = k % 41 == 40 ? 0.0004 : (k % 43 == 42 ? 0 : kWeights[size_t(k % 5)]);
    // Nine tenths of the shipping weight, rounded to three decimals: 1.2 gives 1.08. The tiny
    // weight 0.0004 rounds to 0, so an article can have a shipping weight and no item weight.
    a.itemWeight = std::round(a.shippingWeight * 900) / 1000;
    // Ids are 7 apart, so this makes the article a child of the one before it. The smallest k that
    // matches is 2, so the parent exists.
    a.parentItemId = k % 10 == 2 ? a.id - 7 : 0;
    a.gtin = fmt::format("40{:011d}", r.Below(100000000000ULL));
    // Refers to the two articles just before this one; the smallest k that matches is 30, so both
    // exist.
    if (k % 31 == 30) a.components = {{a.id - 7, 1}, {a.id - 14, 2}};
    a.reducedRate = area.reduced && (k % 6 != 2 || k % 2 == 0);
    a.taxRate = a.reducedRate ? 7 : 19;
    a.soldByMeasure = area.measure;
    a.salesUnit = area.unit;
    a.grossCents = PriceCents(r, area.minEuro, area.maxEuro);
    a.purchaseCents = int64_t(std::llround(double(a.grossCents) / (1 + a.taxRate / 100) * 0.45));
    if (k % 6 == 0 || k % 6 == 4) {  // textiles carry custom fields
      a.customFields.push_back({1, k % 4 == 0 ? "\"  Leinen  \"" : "\"Baumwolle\""});
      a.customFields.push_back({2, kColors[size_t(k % 5)]});
      a.customFields.push_back({3, k % 8 == 0 ? "0.125" : "2024.0"});
      a.customFields.push_back({5, kCare[size_t((k / 6) % 4)]});
      if (k % 12 == 0) a.customFields.push_back({6, "\"Wolle\""});
    } else if (k % 9 == 1) {
      a.customFields.push_back({3, "\"Sommer\""});
    }
    articles_.push_back(std::move(a));
  }
}

// Computes the position instead of searching: 2014 is article 2, while 2015 is off the grid of
// seven and gives null. The pointer refers into articles_, so it lasts as long as that vector is
// left unchanged.
const Article* Shop::FindArticle(int64_t id) const {
  if (id < 2000 || (id - 2000) % 7 != 0) return nullptr;
  size_t k = size_t((id - 2000) / 7);
  return k < articles_.size() ? &articles_[k] : nullptr;
}

// Customers are not stored either. Each index seeds its own generator, so a customer looks the
// same on each call, in whatever order customers are asked for. Ids outside the range give no
// customer, which is what guests and missing customers rely on.
std::optional<Customer> Shop::FindCustomer(int64_t id) const {
  int64_t i = id - kFirstCustomerId;
  if (i < 0 || i >= customerCount_) return std::nullopt;
  Rng r(Mix(p_.seed ^ 0xC057, uint64_t(i)));
  Customer c;
  c.id = id;
  c.number = fmt::format("K{:06d}", i + 1);
  uint64_t g = r.Below(100);
  // Splits the draw into 70, 15, 10, 3 and 2 percent. The last share gets group 9, which is not in
  // the list of groups.
  c.groupId = g < 70 ? 1 : g < 85 ? 2 : g < 95 ? 3 : g < 98 ? 4 : 9;
  uint64_t k = r.Below(100);
  // 40 percent have no category (0), and the rest spread over the three listed ones with 30, 22
  // and 8 percent.
  c.categoryId = k < 40 ? 0 : k < 70 ? 1 : k < 92 ? 2 : 3;
  return c;
}

// ---- orders ------------------------------------------------------------------------

void Shop::addLine(Order& o, LineItem l) const {
  l.salesOrderId = o.id;
  l.id = o.id * 100 + int64_t(o.lines.size()) + 1;
  o.lines.push_back(std::move(l));
}

// The order's currency must be set first, as it decides the tax rate; an unknown currency is
// treated as EUR. The salt varies the product type: a remainder of 7 by 10 gives type 1, and a
// remainder of 11 by 37 gives type 11 and wins if both hold. A salt of 0 keeps type 0, for cases
// that need a plain line.
LineItem Shop::productLine(const Order& o, const Article& a, double quantity, uint64_t salt) const {
  const Currency* cur = &kCurrencies[0];
  for (const auto& c : kCurrencies)
    if (o.currencyIso == c.iso) cur = &c;
  double rate = a.reducedRate ? cur->reducedRate : cur->standardRate;
  LineItem l = PricedLine(0, a.name, a.sku, quantity, double(a.grossCents) / 100, rate);
  l.itemId = a.id;
  l.purchasePriceNet = double(a.purchaseCents) / 100;
  l.salesUnit = a.salesUnit;
  if (salt % 10 == 7) l.type = 1;
  if (salt % 37 == 11) l.type = 11;
  return l;
}

// Rebuilds an order from its index; the id and time are passed in and do not affect the random
// stream. Indexes from OrderCount() on are orders added later: they are ordinary, unpaid and
// unshipped. The draws come from one stream, so adding, removing or moving one changes the rest of
// the order. The sections also build on each other: the channel decides payment, the city decides
// currency, and the lines decide shipping cost and totals.
Order Shop::Generate(int64_t gi, int64_t id, Millis created) const {
  const int64_t n = OrderCount();
  const bool added = gi >= n;
  Rng r(Mix(p_.seed, uint64_t(gi) * 2 + 1));
  Order o;
  o.id = id;
  o.genIndex = gi;
  o.created = created;
  o.feature = added ? Feature::kOrdinary : FeatureAt(gi);
  const Feature f = o.feature;
  const int64_t round = gi / kFeatureCycle;  // varies the forced features from one hundred to the next
  // The order's place in the history, from 0 for the oldest to 1 for the newest; it makes the last
  // tenth look less settled.
  const double age = added ? 1.0 : (n > 1 ? double(gi) / double(n - 1) : 1.0);

  o.number = fmt::format("AU-{:07d}", gi + 1);
  o.languageIso = "DE";
  o.merchantVatId = "DE123456789";
  o.transactionStatusId = int(r.Below(4));

  // Sales channel.
  if (int(f) >= int(Feature::kChannelFirst)) {
    o.salesChannelId = kOrderChannels[size_t(int(f) - int(Feature::kChannelFirst))];
  } else {
    int pick = int(r.Below(100));
    // Walks through the weights and subtracts each one passed over: a draw of 47 leaves 2 after
    // the first channel's 45, which is below 10 and selects "1-1-0".
    for (const auto& c : kOrdinaryChannels) {
      if (pick < c.weight) {
        o.salesChannelId = c.id;
        break;
      }
      pick -= c.weight;
    }
  }
  // The part before the first dash. Without a dash it is the whole text, so "abc" and the empty
  // channel match none of the families below and get no external number.
  const std::string family = o.salesChannelId.substr(0, o.salesChannelId.find('-'));
  if (f == Feature::kBlankExternalNumber) {
    o.externalNumber = "   ";
  } else if (family == "2") {
    o.externalNumber = fmt::format("W{:06d}", gi + 1);
  } else if (family == "5") {
    o.externalNumber = fmt::format("{:02d}-{:05d}-{:05d}", r.Below(100), r.Below(100000), r.Below(100000));
  } else if (family == "6" || family == "7") {
    o.externalNumber = fmt::format("302-{:07d}-{:07d}", r.Below(10000000), r.Below(10000000));
  } else if (family == "11") {
    o.externalNumber = fmt::format("KL{:08d}", gi + 1);
  }

  // Country and currency.
  int city;
  // One draw decides the country for most orders: below 85 a German city, then Vienna up to 90,
  // Paris up to 93 and Amsterdam above. From 97 on, ordinary orders of the history go abroad
  // instead, and as the draw modulo 4 is then 1 to 3, that means London, New York or Warsaw.
  // Zurich comes up through kForeignCurrency, which steps through all four by round.
  uint64_t c = r.Below(100);
  if (f == Feature::kForeignCurrency || (!added && f == Feature::kOrdinary && c >= 97)) {
    static constexpr std::array<int, 4> kForeign{kCityZurich, kCityLondon, kCityNewYork, kCityWarsaw};
    city = kForeign[size_t((f == Feature::kForeignCurrency ? round : int64_t(c)) % 4)];
  } else if (f == Feature::kOddCountry) {
    city = round % 2 == 0 ? kCityLowerDe : kCityVaduz;
  } else {
    city = c < 85 ? int(r.Below(5)) : c < 91 ? 5 : c < 94 ? 6 : 7;
  }
  const City& place = kCities[size_t(city)];
  // One index into kCurrencies for each row of kCities, in the same order: Zurich and Vaduz use
  // CHF, London GBP, New York USD and Warsaw PLN.
  static constexpr std::array<int, 14> kCityCurrency{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 0};
  const Currency& cur = kCurrencies[size_t(kCityCurrency[size_t(city)])];
  o.currencyIso = cur.iso;
  o.currencyFactor = cur.factor;
  if (place.iso == std::string_view("GB") || place.iso == std::string_view("US")) o.languageIso = "EN";

  // Customer and addresses.
  if (f == Feature::kGuest) {
    o.customerId = 0;
  } else if (f == Feature::kMissingCustomer) {
    // An index at least 50 past the last customer, so the order carries a customer id with no
    // customer behind it.
    o.customerId = CustomerIdAt(customerCount_ + 50 + round % 10);
  } else {
    o.customerId = CustomerIdAt(int64_t(r.Below(uint64_t(customerCount_))));
  }
  // Fills an address from the chosen city and the order's random stream. It leaves the email
  // alone, so a separate shipping address has none.
  auto person = [&](Address& a, int64_t addressId) {
    a.id = addressId;
    a.firstName = kFirstNames[r.Below(kFirstNames.size())];
    a.lastName = kLastNames[r.Below(kLastNames.size())];
    if (r.Chance(15)) a.company = kCompanies[r.Below(kCompanies.size())];
    a.street = kStreets[r.Below(kStreets.size())];
    a.postalCode = place.postal;
    a.city = place.city;
    a.state = place.state;
    a.countryIso = place.iso;
    a.countryName = place.country;
    a.phoneNumber = r.Chance(60) ? fmt::format("+49 30 {:07d}", r.Below(10000000)) : "";
  };
  // Address ids are twice the order id for billing and one more for shipping, which keeps them
  // apart between orders: order 100001 has 200002 and 200003.
  person(o.billing, id * 2);
  if (f != Feature::kGuest) {
    std::string local = fmt::format("{}.{}", o.billing.firstName, o.billing.lastName);
    // One in ten addresses has an upper-case domain and leaves out the digits from the customer
    // id. This must come before the shipping address is copied below, or the copy would lack the
    // email.
    o.billing.emailAddress = r.Chance(10) ? fmt::format("{}@Example.COM", local)
                                          : fmt::format("{}{}@example.org", local, o.customerId % 1000);
  }
  if (r.Chance(15)) {
    person(o.shipment, id * 2 + 1);
  } else {
    o.shipment = o.billing;
    o.shipment.id = id * 2 + 1;
  }
  if (!o.billing.company.empty() && r.Chance(50)) o.customerVatId = "ATU12345678";

  // Payment and shipping methods.
  if (f == Feature::kUnknownMethods) {
    // Even rounds use ids that are in neither list, and odd rounds use 0 for no method at all.
    o.paymentMethodId = round % 2 == 0 ? 99 : 0;
    o.shippingMethodId = round % 2 == 0 ? 77 : 0;
  } else {
    // Channels of families 6 and 7 are paid with method 5, and family 9 with method 7 and shipping
    // method 4. For the others, each table entry weighs 5 percent, so method 1 has 35 percent of
    // payments and 50 percent of shipments.
    if (family == "6" || family == "7") {
      o.paymentMethodId = 5;
    } else if (family == "9") {
      o.paymentMethodId = 7;
    } else {
      static constexpr std::array<int64_t, 20> kPay{1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 8, 8, 6};
      o.paymentMethodId = kPay[r.Below(kPay.size())];
    }
    static constexpr std::array<int64_t, 20> kShip{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 5, 6, 6, 6};
    o.shippingMethodId = family == "9" ? 4 : kShip[r.Below(kShip.size())];
  }

  // Lines.
  auto article = [&](auto pred) -> const Article& {
    for (int tries = 0; tries < 64; ++tries) {
      const Article& a = articles_[r.Below(articles_.size())];
      if (pred(a)) return a;
    }
    return articles_[1];
  };
  auto anyCountable = [](const Article& a) { return !a.soldByMeasure && !a.sku.empty(); };
  auto plainProduct = [&](double qty) {
    const Article& a = article(anyCountable);
    addLine(o, productLine(o, a, qty, r.Next()));
  };
  auto giftCard = [&](int type, double gross, double rate) {
    LineItem l = PricedLine(type, fmt::format("Geschenkgutschein {} {}", gross, o.currencyIso),
                            fmt::format("GUTSCHEIN-{}", int(gross)), 1, gross, rate);
    addLine(o, std::move(l));
  };
  auto coupon = [&](int type, std::string name, std::string code, double gross) {
    LineItem l = PricedLine(type, std::move(name), std::move(code), 1, gross, cur.standardRate);
    addLine(o, std::move(l));
  };

  switch (f) {
    case Feature::kPlain:
      plainProduct(1);
      break;
    case Feature::kSeveralTaxRates: {
      plainProduct(1);
      addLine(o,
              productLine(o, article([](const Article& a) { return a.reducedRate && !a.soldByMeasure; }), 2, r.Next()));
      // A tax-free line: with a rate of 0 the net has to equal the gross, so the net from
      // productLine is replaced. Salt 0 keeps it type 0.
      LineItem free = productLine(o, article(anyCountable), 1, 0);
      free.taxRate = 0;
      free.salesPriceNet = free.salesPriceGross;
      free.name += " (steuerfrei)";
      addLine(o, std::move(free));
      break;
    }
    case Feature::kLineDiscount: {
      LineItem a = productLine(o, article(anyCountable), 2, r.Next());
      a.discount = 10;
      addLine(o, std::move(a));
      LineItem b = productLine(o, article(anyCountable), 1, r.Next());
      b.discount = 12.5;
      addLine(o, std::move(b));
      break;
    }
    case Feature::kCoupon:
      plainProduct(1);
      plainProduct(2);
      coupon(3, "Kupon SOMMER10", "SOMMER10", -10);
      break;
    case Feature::kCouponCapped: {
      // The coupon of 40 is worth more than the goods at 30 but less than the total of 80 with the
      // gift card. The net is derived again because productLine computed it from the article's own
      // price.
      LineItem a = productLine(o, article(anyCountable), 1, 0);
      a.salesPriceGross = 30;
      a.salesPriceNet = Round4(30 / (1 + a.taxRate / 100));
      addLine(o, std::move(a));
      giftCard(17, 50, cur.standardRate);
      coupon(4, "Gutschein eingelöst", "GS-40", -40);
      break;
    }
    case Feature::kCouponOnlyGiftCard:
      // The basket holds no goods, just a gift card of 25 and a coupon of 5, so the coupon has
      // nothing but the card to be set against.
      giftCard(18, 25, 0);
      coupon(7, "Neukundenrabatt", "WILLKOMMEN5", -5);
      break;
    case Feature::kGiftCard: {
      plainProduct(1);
      static constexpr std::array<double, 3> kValues{25, 50, 100};
      // Type and value step at different speeds, 4 and 3, so twelve rounds cover all pairs: round
      // 5 gives type 18 worth 100.
      giftCard(17 + int(round % 4), kValues[size_t(round % 3)], 0);
      break;
    }
    case Feature::kFractionalQuantity: {
      auto measured = [](const Article& a) { return a.soldByMeasure; };
      addLine(o, productLine(o, article(measured), 1.5, r.Next()));
      addLine(o, productLine(o, article(measured), 0.3, r.Next()));
      addLine(o, productLine(o, article(measured), 2.25, r.Next()));
      // A product line with quantity 0, which adds nothing to the total, unlike a shipping or
      // coupon line with quantity 0.
      addLine(o, productLine(o, article(anyCountable), 0, r.Next()));
      break;
    }
    case Feature::kDerivedGross: {
      LineItem l = productLine(o, article(anyCountable), 1, r.Next());
      // With the gross price at 0, GrossUnit has to derive it from the net price of 10.
      l.salesPriceGross = 0;
      l.salesPriceNet = 10;
      addLine(o, std::move(l));
      plainProduct(1);
      break;
    }
    case Feature::kNoArticle: {
      LineItem l =
          PricedLine(0, "Sonderanfertigung nach Maß", fmt::format("FREI-{}", gi + 1), 1, 149.9, cur.standardRate);
      l.purchasePriceNet = 60;
      addLine(o, std::move(l));
      plainProduct(1);
      break;
    }
    case Feature::kUnknownArticle: {
      LineItem l =
          PricedLine(0, "Ausgelaufener Artikel", fmt::format("ALT-{:04d}", round % 9), 1, 19.95, cur.standardRate);
      // Id and SKU share the same remainder, so round 5 gives the same missing article, ALT-0005,
      // that kCreditNoteWithoutSku uses.
      l.itemId = kUnknownArticleBase + round % 9;
      addLine(o, std::move(l));
      plainProduct(1);
      break;
    }
    case Feature::kSkippedTypes: {
      plainProduct(1);
      // Two neighbouring types per round, wrapping at the end of the list, so five even rounds
      // cover all ten. Type 12 is a note and costs nothing.
      for (int k = 0; k < 2; ++k) {
        size_t t = size_t((round + k) % int64_t(kSkippedTypes.size()));
        addLine(o, PricedLine(kSkippedTypes[t], kSkippedNames[t], "", 1, kSkippedTypes[t] == 12 ? 0 : 1.5,
                              cur.standardRate));
      }
      break;
    }
    case Feature::kPartial:
      plainProduct(2);
      plainProduct(2);
      break;
    case Feature::kManyLines:
      for (int k = 0; k < 20; ++k) plainProduct(double(1 + k % 3));
      break;
    case Feature::kReturnMixed: {
      plainProduct(1);
      plainProduct(2);
      addLine(o, productLine(o, article([](const Article& a) { return a.soldByMeasure; }), 1.5, r.Next()));
      break;
    }
    case Feature::kCreditNoteWithoutSku: {
      addLine(o, productLine(o, articles_[size_t(kArticleWithoutSku)], 1, 0));
      LineItem l = PricedLine(0, "Ausgelaufener Artikel", "ALT-0005", 1, 24.5, cur.standardRate);
      l.itemId = kUnknownArticleBase + 5;
      addLine(o, std::move(l));
      plainProduct(1);
      break;
    }
    default: {
      if (IsReturnFeature(f) || IsDocumentFeature(f)) {
        plainProduct(1);
        plainProduct(1 + double(r.Below(2)));
        break;
      }
      int products = 1 + (r.Chance(40) ? int(r.Below(3)) : 0);
      for (int k = 0; k < products; ++k) {
        const Article& a = article([](const Article&) { return true; });
        static constexpr std::array<double, 4> kMeasures{0.5, 1.5, 2.25, 3};
        double qty =
            a.soldByMeasure ? kMeasures[r.Below(kMeasures.size())] : double(1 + (r.Chance(20) ? r.Below(3) : 0));
        LineItem l = productLine(o, a, qty, r.Next());
        if (r.Chance(8)) {
          static constexpr std::array<double, 4> kDiscounts{5, 10, 15, 20};
          l.discount = kDiscounts[r.Below(kDiscounts.size())];
        }
        addLine(o, std::move(l));
      }
      if (r.Chance(5)) coupon(3, "Kupon TREUE5", "TREUE5", -5);
      if (r.Chance(1)) giftCard(17, 20, 0);
      break;
    }
  }

  // Shipping charges.
  double productGross = 0;
  for (const auto& l : o.lines)
    if (IsProductType(l.type)) productGross += l.quantity * GrossUnit(l);
  const std::string shipName = [&] {
    for (const auto& m : kShippingMethods)
      if (m.id == o.shippingMethodId) return "Versand: " + m.name;
    return std::string("Versandkosten");
  }();
  if (f == Feature::kMultipleShipping) {
    addLine(o, PricedLine(2, shipName, "", 1, 4.9, cur.standardRate));
    addLine(o, PricedLine(9, "Sperrgutzuschlag", "", 1, 2.5, cur.reducedRate));
    LineItem cod = PricedLine(6, "Nachnahmegebühr", "", 1, 3, cur.standardRate);
    cod.discount = 10;
    addLine(o, std::move(cod));
  } else if (f == Feature::kOddShipping) {
    // Three shapes of a charge: quantity 0, which the total still counts once, a negative amount,
    // and a line with just a net price. At 19 percent they add 4.90 - 3 + 5.95 = 7.85.
    addLine(o, PricedLine(2, shipName, "", 0, 4.9, cur.standardRate));
    addLine(o, PricedLine(2, "Versandgutschrift", "", 1, -3, cur.standardRate));
    LineItem net = PricedLine(9, "Inselzuschlag", "", 1, 0, cur.standardRate);
    net.salesPriceNet = 5;
    addLine(o, std::move(net));
  } else if (o.shippingMethodId != 4 && o.shippingMethodId != 0) {
    // Method 77 lies outside the table and costs 6.90 under the general name. From 75 on the
    // charge drops to 0 but the line stays, so free shipping shows as a line at price 0. Methods 4
    // and 0 get no line.
    int64_t cents =
        size_t(o.shippingMethodId) < kShippingCents.size() ? kShippingCents[size_t(o.shippingMethodId)] : 690;
    if (productGross >= 75) cents = 0;
    addLine(o, PricedLine(2, shipName, "", 1, double(cents) / 100, cur.standardRate));
  }

  // Statuses.
  const bool finished = IsReturnFeature(f) || IsDocumentFeature(f) || f == Feature::kDelivered;
  // The two codes differ: for payment 1 is partial and 2 is full, while for delivery 1 is full and
  // 2 is partial.
  int payment = 0, delivery = 0;
  bool delivered = false;
  if (f == Feature::kCancelled) {
    o.isCancelled = true;
  } else if (f == Feature::kPartial) {
    payment = 1;
    delivery = 2;
  } else if (finished) {
    payment = 2;
    delivery = 1;
    delivered = true;
  } else if (!added) {
    // In the newest tenth 60 percent are paid and 40 percent of the eligible ones shipped, against
    // 97 and 96 percent before. An order ships when it is paid or uses method 3, which allows
    // paying later. Cancelling is drawn just for orders not shipped.
    const bool recent = age > 0.9;
    bool paid = r.Chance(recent ? 60 : 97);
    bool shipped = (paid || o.paymentMethodId == 3) && r.Chance(recent ? 40 : 96);
    if (!shipped && r.Chance(2)) o.isCancelled = true;
    payment = paid ? 2 : (r.Chance(5) ? 1 : 0);
    delivery = shipped ? 1 : 0;
    delivered = shipped && r.Chance(50);
  }
  // Clears a payment drawn before the order was cancelled, so cancelled orders have no payment or
  // shipping date and no billing number.
  if (o.isCancelled) payment = delivery = 0;
  o.paymentStatus = payment;
  o.deliveryCompleteStatus = delivery;
  if (payment != 0) o.dateOfPayment = created + r.Range(10 * kMinute, 48 * kHour) / kSecond * kSecond;
  if (delivery != 0) o.shippingDate = created + r.Range(4 * kHour, 5 * kDay) / kSecond * kSecond;
  if (delivered && o.shippingDate) o.deliveredDate = *o.shippingDate + r.Range(1, 3) * kDay;
  // Midnight UTC three days after the day of creation: dividing by the day length drops the time
  // of day.
  if (!o.isCancelled) o.estimatedDeliveryDate = (created / kDay + 3) * kDay;
  if (payment == 2) o.billingNumber = fmt::format("RE-{:07d}", gi + 1);

  // Quantities delivered and returned.
  for (size_t k = 0; k < o.lines.size(); ++k) {
    LineItem& l = o.lines[k];
    if (!IsProductType(l.type)) continue;
    // A partial delivery sends half of each product line, rounded down, so 2 pieces give 1.
    // Shipping, coupon and skipped lines keep their default.
    l.quantityDelivered = delivery == 1 ? l.quantity : delivery == 2 ? std::floor(l.quantity / 2) : 0;
  }
  if (IsReturnFeature(f) && !o.lines.empty()) {
    o.lines[0].quantityReturned =
        f == Feature::kReturnUncredited ? std::min(1.0, o.lines[0].quantity) : o.lines[0].quantity;
    if ((f == Feature::kReturnMixed || f == Feature::kReturnAndCreditNote) && o.lines.size() > 1 &&
        IsProductType(o.lines[1].type))
      o.lines[1].quantityReturned = 1;
    if (f == Feature::kReturnMixed && o.lines.size() > 2 && IsProductType(o.lines[2].type))
      o.lines[2].quantityReturned = 0.2;
  }

  // Money.
  double total = 0;
  for (const auto& l : o.lines) {
    // Shipping and coupon lines count once when their quantity is 0, so a charge of 4.90 with
    // quantity 0 adds 4.90.
    double q = l.quantity == 0 && (IsShippingType(l.type) || IsCouponType(l.type)) ? 1 : l.quantity;
    total += q * GrossUnit(l) * (1 - l.discount / 100);
  }
  o.totalGrossAmount = Round2(total);
  // Cancelled and paid orders owe nothing, and partly paid ones owe half of the total, rounded to
  // cents.
  o.stillToPay = o.isCancelled ? 0 : payment == 2 ? 0 : payment == 1 ? Round2(total / 2) : o.totalGrossAmount;
  return o;
}

// ---- returns and documents -----------------------------------------------------------

ReturnLine Shop::ReturnLineFor(const LineItem& line, int64_t id, double quantity, bool credit, int64_t reasonId,
                               std::string comment) {
  ReturnLine rl;
  rl.id = id;
  rl.salesOrderId = line.salesOrderId;
  rl.salesOrderLineItemId = line.id;
  rl.itemId = line.itemId;
  rl.name = line.name;
  rl.sku = line.sku;
  rl.quantity = quantity;
  rl.credit = credit;
  rl.returnReasonId = reasonId;
  rl.returnReasonComment = std::move(comment);
  rl.conditionId = credit ? 1 : 2;
  return rl;
}

// Computes the amounts for `quantity`, which may be less than the line's own. Net is taken from
// the rounded gross and VAT is the difference, so both add up to the gross: 2 pieces at 19.90 less
// 10 percent at 19 percent give 35.82 gross, 30.10 net and 5.72 VAT, with a discount of 3.98. The
// item id stays unset for lines without an article.
AccountingLine Shop::AccountingLineFor(const LineItem& line, double quantity, int sortOrder) {
  AccountingLine al;
  if (line.itemId != 0) al.itemId = line.itemId;
  al.type = line.type;
  al.name = line.name;
  al.quantity = quantity;
  al.vatRate = line.taxRate;
  double gross = Round2(quantity * GrossUnit(line) * (1 - line.discount / 100));
  double discountGross = Round2(quantity * GrossUnit(line) * line.discount / 100);
  al.totalGrossAmount = gross;
  al.totalNetAmount = Round2(gross / (1 + line.taxRate / 100));
  al.vatAmount = Round2(gross - al.totalNetAmount);
  al.totalDiscountGrossAmount = discountGross;
  al.totalDiscountNetAmount = Round2(discountGross / (1 + line.taxRate / 100));
  al.sortOrder = sortOrder;
  return al;
}

// Walks through all orders once and creates their returns and documents, generating an order just
// when it needs one. Each order's dates come from a generator seeded by its index, separate from
// the one in Generate, so changes here leave the orders as they are. Ids are handed out in order
// of the index, and the lists are sorted by date at the end.
void Shop::buildRefunds() {
  int64_t returnId = kFirstReturnId, docId = kFirstDocumentId;
  // Takes the next id on each call. All document types share the one counter, so numbers rise
  // across the prefixes and do not start again for each.
  auto document = [&](const Order& o, int type, Millis date, std::string_view prefix) {
    AccountingDocument d;
    d.documentId = docId++;
    d.documentNumber = fmt::format("{}-{:07d}", prefix, d.documentId - kFirstDocumentId + 1);
    d.documentDate = date;
    d.type = type;
    d.salesOrderId = o.id;
    d.salesOrderNumber = o.number;
    d.externalSalesOrderNumber = o.externalNumber;
    d.currencyIso = o.currencyIso;
    return d;
  };
  auto invoice = [&](const Order& o) {
    AccountingDocument d = document(o, kDocInvoice, o.created + kHour, "RE");
    int sort = 0;
    for (const auto& l : o.lines) d.lines.push_back(AccountingLineFor(l, l.quantity, ++sort));
    return d;
  };
  // Returns beyond those of the kinds (4 of every hundred orders): picked among the
  // other orders at random, kept where the order was shipped.
  constexpr int kKindReturnPercent = 4;
  // Spreads the share still missing over the orders without a forced return. A target of 10
  // percent gives 6 * 1000 / 96 = 62 per thousand. Picks that were not fully shipped are dropped
  // below, so the actual share comes out lower. At 4 percent or less nothing is added.
  const int64_t extraPerMille = p_.returnPercent > kKindReturnPercent
                                    ? (p_.returnPercent - kKindReturnPercent) * 1000 / (100 - kKindReturnPercent)
                                    : 0;
  for (int64_t i = 0; i < OrderCount(); ++i) {
    const Feature f = FeatureAt(i);
    const bool refund = IsReturnFeature(f) || IsDocumentFeature(f);
    const bool withInvoice = i % 25 == 0 || f == Feature::kCancelled;
    // Decided from a hash of the index alone, so orders that are not picked need not be generated
    // for it.
    const bool extraPick =
        !refund && extraPerMille > 0 && int64_t(Mix(p_.seed ^ 0x4E7, uint64_t(i)) % 1000) < extraPerMille;
    if (extraPick) {
      const Order o = Generate(i, OrderIdAt(i), created_[size_t(i)]);
      if (!o.isCancelled && o.deliveryCompleteStatus == 1 && !o.lines.empty() && IsProductType(o.lines[0].type)) {
        Rng r(Mix(p_.seed ^ 0x4E8, uint64_t(i)));
        // Returns date from delivery, or from shipping or creation when the later dates are
        // missing, so none comes before the order it belongs to.
        const Millis after = o.deliveredDate.value_or(o.shippingDate.value_or(o.created));
        Return ret;
        ret.id = returnId++;
        ret.salesOrderId = o.id;
        ret.number = fmt::format("RMA-{:06d}", ret.id - kFirstReturnId + 1);
        ret.returnDate = after + r.Range(2, 20) * kDay + r.Range(0, 8 * 3600) * kSecond;
        const LineItem& first = o.lines[0];
        ret.lines.push_back(ReturnLineFor(first, ret.id * 100 + 1, first.quantity, true,
                                          1 + int64_t(r.Below(kReturnReasons.size())), ""));
        returns_.push_back(std::move(ret));
      }
    }
    // A picked order goes on through here too, so it can get an invoice in addition to its return.
    if (!refund && !withInvoice) continue;
    const Order o = Generate(i, OrderIdAt(i), created_[size_t(i)]);
    Rng r(Mix(p_.seed ^ 0x2E7, uint64_t(i)));
    const int64_t round = i / kFeatureCycle;
    const Millis after = o.deliveredDate.value_or(o.shippingDate.value_or(o.created));
    const Millis date = after + r.Range(2, 20) * kDay + r.Range(0, 8 * 3600) * kSecond;

    // An invoice is written for paid or cancelled orders. A cancelled one also gets a cancellation
    // document with the same lines and positive amounts, dated one hour after the invoice, so a
    // reader must tell the two apart by type.
    if (withInvoice && (o.paymentStatus == 2 || o.isCancelled)) {
      documents_.push_back(invoice(o));
      if (o.isCancelled) {
        AccountingDocument c = invoice(o);
        c.documentId = docId++;
        c.documentNumber = fmt::format("ST-{:07d}", c.documentId - kFirstDocumentId + 1);
        c.type = kDocInvoiceCancellation;
        c.documentDate = o.created + 2 * kHour;
        documents_.push_back(std::move(c));
      }
    }
    if (!refund || o.lines.empty()) continue;

    if (IsReturnFeature(f)) {
      Return ret;
      ret.id = returnId++;
      ret.salesOrderId = o.id;
      ret.number = fmt::format("RMA-{:06d}", ret.id - kFirstReturnId + 1);
      ret.returnDate = date;
      // Numbers the lines of a return from 1 by the current line count, so it has to be called
      // before the line is added.
      auto lineId = [&] { return ret.id * 100 + int64_t(ret.lines.size()) + 1; };
      const LineItem& first = o.lines[0];
      switch (f) {
        case Feature::kReturnCredited: {
          std::string comment = round % 3 == 0 ? "Kunde hat es sich anders überlegt" : "";
          ret.lines.push_back(ReturnLineFor(first, lineId(), first.quantity, true, 1 + round % 6, std::move(comment)));
          break;
        }
        case Feature::kReturnUncredited:
          ret.lines.push_back(
              ReturnLineFor(first, lineId(), std::min(1.0, first.quantity), false, 2, "Transportschaden"));
          break;
        case Feature::kReturnMixed:
          // Reason 42 is not in the list of reasons, and the comment has blanks around it. The
          // next line is uncredited with reason 0, and the third returns a fraction of a measured
          // article.
          ret.lines.push_back(ReturnLineFor(first, lineId(), first.quantity, true, 42, "  zu klein  "));
          if (o.lines.size() > 1) ret.lines.push_back(ReturnLineFor(o.lines[1], lineId(), 1, false, 0, ""));
          if (o.lines.size() > 2 && o.lines[2].quantityReturned > 0)
            ret.lines.push_back(ReturnLineFor(o.lines[2], lineId(), 0.2, true, 1, "Falsche Größe"));
          break;
        case Feature::kReturnAndCreditNote:
          ret.lines.push_back(ReturnLineFor(first, lineId(), first.quantity, true, 3, "Ärmel zu kurz"));
          if (o.lines.size() > 1) ret.lines.push_back(ReturnLineFor(o.lines[1], lineId(), 1, true, 2, ""));
          break;
        default:
          break;
      }
      returns_.push_back(std::move(ret));
    }

    auto creditNote = [&](int type, std::string_view prefix, Millis when) {
      AccountingDocument d = document(o, type, when, prefix);
      return d;
    };
    switch (f) {
      case Feature::kReturnAndCreditNote: {
        AccountingDocument d = creditNote(kDocCredit, "GU", date + kDay);
        d.lines.push_back(AccountingLineFor(o.lines[0], o.lines[0].quantity, 1));
        if (o.lines.size() > 1 && IsProductType(o.lines[1].type))
          d.lines.push_back(AccountingLineFor(o.lines[1], 1, 2));
        documents_.push_back(std::move(d));
        break;
      }
      case Feature::kCreditNote: {
        AccountingDocument d = creditNote(kDocCredit, "GU", date);
        d.lines.push_back(AccountingLineFor(o.lines[0], 1, 1));
        // Refunds the first shipping line with a positive charge. An order that shipped free has
        // none, and its credit note holds just the product.
        for (const auto& l : o.lines)
          if (IsShippingType(l.type) && GrossUnit(l) > 0) {
            AccountingLine s = AccountingLineFor(l, 1, 2);
            s.name = "Versandkosten";
            d.lines.push_back(s);
            break;
          }
        documents_.push_back(std::move(d));
        break;
      }
      case Feature::kInvoiceCorrection: {
        AccountingDocument d = creditNote(kDocInvoiceCorrection, "RK", date);
        d.lines.push_back(AccountingLineFor(o.lines[0], 1, 1));
        documents_.push_back(d);
        // In odd rounds the correction is cancelled an hour later by a document with the same
        // lines; in even rounds it stands.
        if (round % 2 == 1) {
          AccountingDocument c = creditNote(kDocInvoiceCorrectionCancellation, "ST", date + kHour);
          c.lines = d.lines;
          documents_.push_back(std::move(c));
        }
        break;
      }
      case Feature::kCreditNoteCancelled: {
        AccountingDocument d = creditNote(kDocCredit, "GU", date);
        // The cancellation shows in two ways: as a flag on the credit note and as a separate
        // document two hours later with the same lines.
        d.isCancelled = true;
        d.lines.push_back(AccountingLineFor(o.lines[0], o.lines[0].quantity, 1));
        documents_.push_back(d);
        AccountingDocument c = creditNote(kDocCreditCancellation, "ST", date + 2 * kHour);
        c.lines = d.lines;
        documents_.push_back(std::move(c));
        break;
      }
      case Feature::kCreditNoteWithoutSku: {
        AccountingDocument d = creditNote(kDocCredit, "GU", date);
        int sort = 0;
        for (const auto& l : o.lines)
          if (IsProductType(l.type)) d.lines.push_back(AccountingLineFor(l, l.quantity, ++sort));
        // A goodwill amount without an article: the item id is not set and the figures are fixed,
        // with 5.00 gross as 4.20 net and 0.80 VAT.
        AccountingLine fee;
        fee.name = "Kulanzgutschrift";
        fee.quantity = 1;
        fee.vatRate = 19;
        fee.totalGrossAmount = 5;
        fee.totalNetAmount = 4.2;
        fee.vatAmount = 0.8;
        fee.sortOrder = ++sort;
        d.lines.push_back(fee);
        documents_.push_back(std::move(d));
        break;
      }
      default:
        break;
    }
  }

  // Documents that belong to no order.
  if (OrderCount() > 0) {
    // Dated at the middle of the range. The order id and number are not set, so these documents
    // cannot be traced to an order through them.
    const Millis when = p_.from + (p_.to - p_.from) / 2;
    for (int type : {int(kDocCredit), int(kDocInvoiceCorrection)}) {
      AccountingDocument d;
      d.documentId = docId++;
      d.documentNumber =
          fmt::format("{}-{:07d}", type == kDocCredit ? "GU" : "RK", d.documentId - kFirstDocumentId + 1);
      d.documentDate = when;
      d.type = type;
      d.currencyIso = "EUR";
      for (int k = 0; k < 3; ++k) {
        AccountingLine l;
        const Article& a = articles_[size_t(k * 5 + 1)];
        l.itemId = a.id;
        l.name = a.name;
        l.quantity = 1;
        l.vatRate = a.taxRate;
        l.totalGrossAmount = double(a.grossCents) / 100;
        l.totalNetAmount = Round2(l.totalGrossAmount / (1 + a.taxRate / 100));
        l.vatAmount = Round2(l.totalGrossAmount - l.totalNetAmount);
        l.sortOrder = k + 1;
        d.lines.push_back(l);
      }
      documents_.push_back(std::move(d));
    }
  }

  // Orders are visited by index while refund dates vary by days, so ids and dates run in different
  // orders. Sorting by date and then by id gives each entry a fixed place even when dates are
  // equal.
  std::stable_sort(returns_.begin(), returns_.end(), [](const Return& a, const Return& b) {
    return a.returnDate != b.returnDate ? a.returnDate < b.returnDate : a.id < b.id;
  });
  std::stable_sort(documents_.begin(), documents_.end(), [](const AccountingDocument& a, const AccountingDocument& b) {
    return a.documentDate != b.documentDate ? a.documentDate < b.documentDate : a.documentId < b.documentId;
  });
  // Kept so that returns and documents created later can continue from unused ids.
  nextReturnId_ = returnId;
  nextDocumentId_ = docId;
}

// ---- traits ---------------------------------------------------------------------------

namespace {

struct FeatureTrait {
  std::string_view name;
  Feature feature;
};
// These names match the feature an order was generated with, whatever has happened to it since.
// They must differ from the state names below, because HasTrait searches this table first:
// "cancelledOrder" finds the order made as that case, while "cancelled" finds any order cancelled
// now.
constexpr std::array<FeatureTrait, 34> kFeatureTraits{{
    {"plain", Feature::kPlain},
    {"severalTaxRates", Feature::kSeveralTaxRates},
    {"lineDiscountOrder", Feature::kLineDiscount},
    {"couponOrder", Feature::kCoupon},
    {"couponCapped", Feature::kCouponCapped},
    {"couponOnlyGiftCard", Feature::kCouponOnlyGiftCard},
    {"giftCardOrder", Feature::kGiftCard},
    {"fractionalOrder", Feature::kFractionalQuantity},
    {"derivedGross", Feature::kDerivedGross},
    {"noArticle", Feature::kNoArticle},
    {"unknownArticle", Feature::kUnknownArticle},
    {"multipleShipping", Feature::kMultipleShipping},
    {"oddShipping", Feature::kOddShipping},
    {"skippedTypes", Feature::kSkippedTypes},
    {"foreignCurrencyOrder", Feature::kForeignCurrency},
    {"cancelledOrder", Feature::kCancelled},
    {"partial", Feature::kPartial},
    {"guest", Feature::kGuest},
    {"missingCustomer", Feature::kMissingCustomer},
    {"unknownMethods", Feature::kUnknownMethods},
    {"oddCountry", Feature::kOddCountry},
    {"blankExternalNumber", Feature::kBlankExternalNumber},
    {"millis", Feature::kMillis},
    {"sameTime", Feature::kSameTime},
    {"deliveredOrder", Feature::kDelivered},
    {"manyLines", Feature::kManyLines},
    {"returnCredited", Feature::kReturnCredited},
    {"returnUncredited", Feature::kReturnUncredited},
    {"returnMixed", Feature::kReturnMixed},
    {"returnAndCreditNote", Feature::kReturnAndCreditNote},
    {"creditNote", Feature::kCreditNote},
    {"invoiceCorrection", Feature::kInvoiceCorrection},
    {"creditNoteCancelled", Feature::kCreditNoteCancelled},
    {"creditNoteWithoutSku", Feature::kCreditNoteWithoutSku},
}};

// Traits read from the order as it is now (mutations included).
constexpr std::array<std::string_view, 16> kStateTraits{
    "paid",      "partiallyPaid", "unpaid", "shipped",      "partiallyShipped",   "notShipped",      "cancelled",
    "delivered", "giftCard",      "coupon", "lineDiscount", "fractionalQuantity", "foreignCurrency", "withoutChannel",
    "open",      "finished",
};

std::vector<std::string_view> AllTraitNames() {
  std::vector<std::string_view> out;
  for (const auto& t : kFeatureTraits) out.push_back(t.name);
  for (auto t : kStateTraits) out.push_back(t);
  return out;
}

}  // namespace

std::span<const std::string_view> TraitNames() {
  // Built once on first use and kept until the program ends, so the returned span and the names in
  // it stay valid.
  static const std::vector<std::string_view> names = AllTraitNames();
  return names;
}

bool IsTraitName(std::string_view trait) {
  // Accepts any text after the prefix, even a channel that does not exist; HasTrait then matches
  // no order with it.
  if (trait.starts_with("channel:")) return true;
  auto names = TraitNames();
  return std::find(names.begin(), names.end(), trait) != names.end();
}

// Expects a name IsTraitName accepts; an unknown one matches no order and raises no error. The
// substring skips the eight characters of "channel:", so the bare prefix finds orders with an
// empty channel id.
bool HasTrait(const Order& o, std::string_view trait) {
  if (trait.starts_with("channel:")) return o.salesChannelId == trait.substr(8);
  for (const auto& t : kFeatureTraits)
    if (t.name == trait) return o.feature == t.feature;
  auto anyLine = [&](auto pred) { return std::any_of(o.lines.begin(), o.lines.end(), pred); };
  const bool cancelled = o.isCancelled;
  // The payment and shipping traits exclude cancelled orders, so each order is exactly one of
  // paid, partiallyPaid, unpaid or cancelled, and likewise for shipping. Codes other than 1 and 2
  // count as unpaid or not shipped.
  if (trait == "paid") return !cancelled && o.paymentStatus == 2;
  if (trait == "partiallyPaid") return !cancelled && o.paymentStatus == 1;
  if (trait == "unpaid") return !cancelled && o.paymentStatus != 1 && o.paymentStatus != 2;
  if (trait == "shipped") return !cancelled && o.deliveryCompleteStatus == 1;
  if (trait == "partiallyShipped") return !cancelled && o.deliveryCompleteStatus == 2;
  if (trait == "notShipped") return !cancelled && o.deliveryCompleteStatus != 1 && o.deliveryCompleteStatus != 2;
  if (trait == "cancelled") return cancelled;
  // Looks just at the date, so unlike the shipping traits above it does not exclude cancelled
  // orders.
  if (trait == "delivered") return o.deliveredDate.has_value();
  if (trait == "giftCard") return anyLine([](const LineItem& l) { return l.type >= 17 && l.type <= 20; });
  if (trait == "coupon") return anyLine([](const LineItem& l) { return IsCouponType(l.type); });
  if (trait == "lineDiscount")
    return anyLine([](const LineItem& l) { return IsProductType(l.type) && l.discount != 0; });
  if (trait == "fractionalQuantity")
    return anyLine([](const LineItem& l) { return IsProductType(l.type) && l.quantity != std::floor(l.quantity); });
  if (trait == "foreignCurrency") return o.currencyIso != "EUR";
  if (trait == "withoutChannel") return o.salesChannelId.empty();
  // Open: what a re-check still looks at (not cancelled, not both paid and shipped).
  const bool finished = o.paymentStatus == 2 && o.deliveryCompleteStatus == 1;
  if (trait == "open") return !cancelled && !finished;
  if (trait == "finished") return !cancelled && finished;
  return false;
}

}  // namespace tandril::sim
