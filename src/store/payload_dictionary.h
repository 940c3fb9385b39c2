// What stored payloads are deflated against: the keys of an order payload in
// the order they are written, with values of the shapes they usually have, the
// most common last (zlib finds the nearest match cheapest). Never change it:
// rows packed with it are read with it (payload_codec.cpp names it by format).
#pragma once

#include <string_view>

namespace tandril::store {

inline constexpr std::string_view payloadDictionaryV1 =
    R"(partially_paid","pending","partially_shipped","refunded","cancelled","unfulfilled",)"
    R"("isNewsletterSubscriberAtTimeOfCheckout":true,"isSubscriptionOrder":false,"isFirstSubscriptionOrder":false,)"
    R"("utmSource":"","utmMedium":"","utmCampaign":"",)"
    R"("productVariantName":"","productVariantId":"","descriptor":"","target":"",)"
    R"("closedAt":1714608000,"cancelledAt":1714608000,"totalLogisticsCosts":0,"transactionCosts":0,)"
    R"("provinceOrState":"","email":"",)"
    R"({"id":"1001","createdAt":1714521600,"updatedAt":1714608000,"processedAt":1714600000,)"
    R"("currencyCodeIso3Letter":"EUR","financialStatus":"paid","shipmentStatus":"shipped",)"
    R"("paymentGatewayName":"PayPal","paymentMethodName":"Rechnung","orderName":"AU2024-10001","orderNumber":"AU2024-10001",)"
    R"("tags":["Onlineshop"],)"
    R"("lineItems":[{"id":"1001-1","productName":"Artikel","productId":"2001",)"
    R"("productBrand":"","productCollection":"","productCogs":8.4,"productGmv":23.8,)"
    R"("productShippingWeightInGrams":850,"sku":"ART-2001","quantity":1,"productTags":[""],)"
    R"("discounts":[{"title":"Rabatt","voucherType":"Rabatt","discountAmount":2.38}],)"
    R"("taxes":[{"title":"VAT","taxRate":0.19,"taxAmount":3.42}],)"
    R"("totalAmountBeforeTaxesAndDiscounts":47.6,"totalAmountAfterTaxesAndDiscounts":35.4},)"
    R"({"id":"1001-2","productName":"Artikel","productId":"2002","sku":"ART-2002","quantity":2,)"
    R"("taxes":[{"title":"VAT","taxRate":0.07,"taxAmount":1.4}],)"
    R"("totalAmountBeforeTaxesAndDiscounts":20,"totalAmountAfterTaxesAndDiscounts":21.4}],)"
    R"("refundedLineItems":[{"id":"R-9","lineItemId":"ART-2001","reasonDescriptor":"Defekt","refundedQuantity":1,)"
    R"("createdAt":1714700000}],)"
    R"("shipping":{"city":"Berlin","countryCodeIso3Letter":"DEU","countryCodeIso2Letter":"DE",)"
    R"("zipOrPostalCode":"10115","providerDescriptor":"DHL Paket","shippingTotalAmountBeforeTaxAndDiscounts":4.9,)"
    R"("discounts":[{"title":"Gutschein","isVoucher":true,"voucherCode":"","voucherType":"",)"
    R"("discountAmount":0.49}],"taxes":[{"title":"VAT","taxRate":0.19,"taxAmount":0.7}],)"
    R"("shippingTotalAmountAfterTaxAndDiscounts":5.83},)"
    R"("customer":{"id":"300","emailHash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","tags":[""]},)"
    R"("optionalIdentifiers":{"googleAnalyticsTransactionId":"",)"
    R"("orderSourceName":"","orderChannelName":"Onlineshop","orderPlatformName":"JTL-Shop"}})";

}  // namespace tandril::store
