import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { friendlyError, GENERIC_FAILED, NETWORK_FAILED } from "../../src/rules/errors";

// The texts the host's updater sends for failed transfers; its own test checks that it writes them.
const hostFailures: Array<{ code: number; text: string }> = JSON.parse(
  readFileSync(new URL("../../../tests/fixtures/updater/network_failures.json", import.meta.url), "utf8"),
);

describe("friendlyError: network failures", () => {
  test.each([
    "error sending request for url (https://u.example.com/latest.json)",
    "client error (Connect): error trying to connect: dns error",
    "Failed to lookup address information",
    "failed to connect to host",
    "DNS-error while resolving",
    "dnserror",
    "Connection refused (os error 111)",
    "connection reset by peer",
    "Connection Closed before message completed",
    "connection aborted",
    "operation timed out",
    "Timeout was reached",
    "request time-out",
    "timed-out after 30 s",
    "network unreachable",
    "Network Error",
    "curl: (6) Could not resolve host",
    "invalid peer certificate: UnknownIssuer",
    "SSL connect error",
    "tls handshake eof",
    "握手失败（TLS）",
    "下载失败：timeout.",
  ])("%s", (text) => {
    expect(friendlyError(text)).toBe(NETWORK_FAILED);
  });
});

describe("friendlyError: the host's network failures", () => {
  test.each(hostFailures.map((f) => [f.code, f.text]))("curl code %i: %s", (_code, text) => {
    expect(friendlyError(text)).toBe(NETWORK_FAILED);
    // The manual check shows the failure through the same normaliser.
    expect(`检查更新失败：${friendlyError(text)}`).toBe("检查更新失败：网络连接失败，请检查网络后重试");
  });
});

describe("friendlyError: OpenSSL's names end at an underscore", () => {
  test.each([
    "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to updates.tesvane.invalid:443 ",
    "SSL_ERROR_SYSCALL",
    "error:0A00010B:SSL_R_WRONG_VERSION_NUMBER",
    "TLS_client_method 失败",
    "握手失败：ssl_handshake",
  ])("%s", (text) => {
    expect(friendlyError(text)).toBe(NETWORK_FAILED);
  });

  test.each([
    ["写入失败：/out/my_ssl_key/001.pdf", "写入失败：/out/my_ssl_key/001.pdf"],
    ["文件不存在：tls_notes.docx", "文件不存在：tls_notes.docx"],
    ["模板不存在：D:\\ssl_模板\\a.docx", "模板不存在：D:\\ssl_模板\\a.docx"],
    ["读取失败：ssl_证书.xlsx", "读取失败：ssl_证书.xlsx"],
  ])("a path or file name is not a network failure: %s", (text, out) => {
    expect(friendlyError(text)).toBe(out);
  });
});

describe("friendlyError: short words only as whole words", () => {
  test.each([
    ["文件不存在：/home/u/ssl/a.docx", "文件不存在：/home/u/ssl/a.docx"],
    ["模板不存在：/srv/tls-keys/模板.docx", "模板不存在：/srv/tls-keys/模板.docx"],
    ["文件不存在：/data/timeout.xlsx", "文件不存在：/data/timeout.xlsx"],
    ["路径不存在：/home/u/.ssl", "路径不存在：/home/u/.ssl"],
    ["写入失败：/out/dns_error/001.pdf", "写入失败：/out/dns_error/001.pdf"],
    ["读取失败：C:\\tls\\a.xlsx", "读取失败：C:\\tls\\a.xlsx"],
    ["sslcert 缺失", "sslcert 缺失"],
  ])("%s", (text, out) => {
    expect(friendlyError(text)).toBe(out);
  });
});

describe("friendlyError: addresses and hosts removed", () => {
  test.each([
    ["https://updates.example.com/x.json", GENERIC_FAILED],
    ["失败 (HTTPS://a.b/c) 了", "失败 ) 了"],
    ["update.example.com:8443", GENERIC_FAILED],
    ["检查失败 for url  https://x.org/a  再试", "检查失败 再试"],
    ["打开失败：file:///tmp/a.pdf 无响应", "打开失败： 无响应"],
    ["  多个   空格\t\t保留一个 ", "多个 空格 保留一个"],
    ["服务器 api.tesvane.internal 返回 500", "服务器 返回 500"],
    ["", GENERIC_FAILED],
  ])("%s", (text, out) => {
    expect(friendlyError(text)).toBe(out);
  });

  test("a Chinese text without addresses passes unchanged", () => {
    expect(friendlyError("模板不存在：D:\\模板\\通知单.docx")).toBe("模板不存在：D:\\模板\\通知单.docx");
  });

  test("error objects give their message, other values their text", () => {
    expect(friendlyError(new Error("已有任务在运行"))).toBe("已有任务在运行");
    expect(friendlyError(42)).toBe("42");
    expect(friendlyError(null)).toBe(GENERIC_FAILED);
  });
});
