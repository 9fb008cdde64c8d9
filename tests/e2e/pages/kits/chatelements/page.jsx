// A chat page made of react-chat-elements components: chat list, navbar, message boxes (sent ones
// floated right with margins, times drawn from a data attribute by CSS), a system message as the
// day label and the kit's Input as a textarea with a native placeholder. Enter sends the box's
// text (Shift+Enter is a new line); F9 adds the next received message.
import React, { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import "react-chat-elements/dist/main.css";
import { Avatar, Button, ChatList, Input, MessageBox, Navbar, SystemMessage } from "react-chat-elements";
import data from "../conversation.json";
import "./page.css";

const AVATAR = "data:image/svg+xml," + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="20" fill="#d9a66b"/></svg>');
const SENT = new Date(2024, 0, 1);

function clock() {
  const now = new Date();
  const hours = now.getHours() % 12 || 12;
  return hours + ":" + String(now.getMinutes()).padStart(2, "0") + (now.getHours() < 12 ? " AM" : " PM");
}

function Page() {
  const [messages, setMessages] = useState(data.messages);
  const box = useRef(null);
  const list = useRef(null);
  const received = useRef(0);

  useEffect(() => {
    const onKey = (event) => {
      if (event.key !== "F9") return;
      event.preventDefault();
      const text = data.incoming[received.current++ % data.incoming.length];
      setMessages((old) => [...old, { from: "in", text, time: clock() }]);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  useLayoutEffect(() => {
    list.current.scrollTop = list.current.scrollHeight;
  }, [messages]);

  const send = () => {
    const text = box.current.value.trim();
    if (!text) return;
    setMessages((old) => [...old, { from: "out", text, time: clock() }]);
    box.current.value = "";
  };

  const onKeyDown = (event) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      send();
    }
  };

  return (
    <div className="page">
      <div className="chats">
        <ChatList className="chat-list" dataSource={data.chats.map((chat) => ({
          avatar: AVATAR, alt: chat.name, title: chat.name, subtitle: chat.preview, date: SENT,
          dateString: chat.when, unread: 0 }))} />
      </div>
      <div className="conversation">
        <Navbar left={<div className="contact"><Avatar src={AVATAR} alt="" size="small" type="circle" />
                             <span className="contact-name">{data.contact}</span></div>} />
        <div className="messages" ref={list}>
          {messages.map((message, index) =>
            message.day ? (
              <SystemMessage key={index} text={message.day} />
            ) : (
              <MessageBox key={index} type="text" position={message.from === "in" ? "left" : "right"}
                          text={message.text} date={SENT} dateString={message.time} />
            ))}
        </div>
        <Input className="compose" referance={box} placeholder={data.placeholder} multiline={true}
               autoHeight={false} minHeight={40} onKeyDown={onKeyDown}
               leftButtons={<Button text="+" title="Attach" />}
               rightButtons={<Button text="Send" onClick={send} />} />
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")).render(<Page />);
