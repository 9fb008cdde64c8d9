// A small chat client page for the end-to-end suite: a chat list, one conversation at a time and
// a contenteditable message box. Query parameters:
//   chat=N          open chat N (0-based) first
//   size=large      add generated chats and messages (an accessible tree of several thousand nodes)
//   messages=N, chats=N   the generated amounts for size=large (defaults 700 and 150)
//   placeholder=P   how the empty box shows "Type a message": aria (aria-placeholder, its drawn
//                   text hidden from accessibility), css (generated content only) or sibling (an
//                   element of its own laid over the box)
"use strict";

const params = new URLSearchParams(location.search);
const list = document.getElementById("chats");
const column = document.getElementById("messages");
const compose = document.getElementById("compose");
let chats = [];
let current = -1;
const drafts = new Map();

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function clockTime(date) {
  const hours = date.getHours() % 12 || 12;
  const minutes = String(date.getMinutes()).padStart(2, "0");
  return `${hours}:${minutes} ${date.getHours() < 12 ? "AM" : "PM"}`;
}

function generated(base) {
  const messageCount = Number(params.get("messages") || 700);
  const chatCount = Number(params.get("chats") || 150);
  const first = base[0];
  for (let i = 0; i < messageCount; i++) {
    if (i % 50 === 0) first.messages.splice(first.messages.length - 3, 0, {day: `DAY ${i / 50 + 1}`});
    const from = i % 3 === 0 ? "out" : "in";
    const minute = String(i % 60).padStart(2, "0");
    first.messages.splice(first.messages.length - 3, 0,
      {from, text: `Earlier message ${i + 1} about the weekly bread order`, time: `8:${minute} AM`});
  }
  for (let i = base.length; i < chatCount; i++)
    base.push({name: `Customer ${i + 1}`, when: "Sunday", unread: i % 4,
               messages: [{day: "SUNDAY"}, {from: "in", text: `Hello from customer ${i + 1}`, time: "11:00 AM"}]});
  return base;
}

function renderList() {
  list.replaceChildren();
  chats.forEach((chat, index) => {
    const item = element("li", index === current ? "active" : "");
    item.dataset.index = index;
    const last = chat.messages.filter(m => m.text).slice(-1)[0];
    const body = element("div", "body");
    const top = element("div", "top");
    top.append(element("span", "name", chat.name), element("span", "when", chat.when));
    const bottom = element("div", "bottom");
    bottom.append(element("span", "preview", last ? last.text : ""));
    if (chat.unread) bottom.append(element("span", "unread", String(chat.unread)));
    body.append(top, bottom);
    item.append(element("div", "avatar"), body);
    item.addEventListener("click", () => openChat(index));
    list.append(item);
  });
}

function bubble(message) {
  if (message.day) return element("div", "day", message.day);
  if (message.banner) return element("div", "day banner", message.banner);
  const node = element("div", `msg ${message.from}`);
  node.tabIndex = -1; // focusable like the real client's rows, so each bubble stays one section
  node.append(element("span", "text", message.text), element("span", "time", message.time));
  return node;
}

function renderConversation() {
  const chat = chats[current];
  document.getElementById("peer-name").textContent = chat.name;
  column.replaceChildren(...chat.messages.map(bubble));
  column.scrollTop = column.scrollHeight;
}

function openChat(index) {
  if (current >= 0) drafts.set(current, compose.innerText.replace(/\n$/, ""));
  current = index;
  chats[index].unread = 0;
  renderList();
  renderConversation();
  compose.textContent = drafts.get(index) || "";
  compose.focus();
  document.title = `WhatsApp`;
}

function send() {
  const text = compose.innerText.trim();
  if (!text) return;
  const message = {from: "out", text, time: clockTime(new Date())};
  chats[current].messages.push(message);
  column.append(bubble(message));
  column.scrollTop = column.scrollHeight;
  compose.textContent = "";
  // Like the real client, only the chat's own row changes: its preview shows the new message.
  list.children[current].querySelector(".preview").textContent = text;
}

// Ctrl+Down opens the next chat with the message box keeping the focus. Test hooks: F8 edits the
// newest received message in place (its text node stays the same node), F9 lets the customer
// write a new message.
function editNewestReceived() {
  const texts = column.querySelectorAll(".msg.in .text");
  if (texts.length) texts[texts.length - 1].firstChild.data = "Edited: could you deliver at noon instead?";
}

function receive() {
  const message = {from: "in", text: "One more thing: do you take card payments?", time: clockTime(new Date())};
  chats[current].messages.push(message);
  column.append(bubble(message));
  column.scrollTop = column.scrollHeight;
}

compose.addEventListener("keydown", event => {
  if (event.key === "Enter" && !event.shiftKey) {
    event.preventDefault();
    send();
  } else if (event.ctrlKey && event.key === "ArrowDown") {
    event.preventDefault();
    openChat((current + 1) % chats.length);
  } else if (event.key === "F8" || event.key === "F9") {
    event.preventDefault();
    (event.key === "F8" ? editNewestReceived : receive)();
  }
});

const placeholder = params.get("placeholder") || "aria";
if (placeholder !== "aria") compose.removeAttribute("aria-placeholder");
if (placeholder === "css") compose.classList.add("css-placeholder");
if (placeholder === "sibling") {
  compose.removeAttribute("data-placeholder");
  const hint = element("div", "compose-hint", "Type a message");
  compose.after(hint);
  const follow = () => { hint.hidden = compose.textContent !== ""; };
  new MutationObserver(follow).observe(compose, {childList: true, characterData: true, subtree: true});
}

// Like the real client, a paste inserts plain text only.
compose.addEventListener("paste", event => {
  event.preventDefault();
  const text = event.clipboardData.getData("text/plain");
  if (text) document.execCommand("insertText", false, text);
});

fetch("/conversations.json")
  .then(response => response.json())
  .then(data => {
    chats = params.get("size") === "large" ? generated(data.chats) : data.chats;
    openChat(Math.min(Number(params.get("chat") || 0), chats.length - 1));
  });
